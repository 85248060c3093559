// nllb_options as the C ABI receives it <-> the translator's options.
#pragma once

#include "api/translation_options.h"
#include "nllb/nllb.h"

namespace nllb {

// The defaults of the public header, size included.
nllb_options default_c_options();

// Reads a caller's options (NULL = defaults). Only the first options->size bytes
// are read, so a caller compiled against an older, shorter struct gets the
// defaults for the fields it does not know. Throws nllb::Error when size is
// smaller than the size field itself or an option is out of range.
TranslationOptions read_c_options(const nllb_options* options);

}  // namespace nllb
