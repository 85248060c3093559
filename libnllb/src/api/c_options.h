// nllb_options as the C ABI receives it <-> the translator's options.
#pragma once

#include "api/translation_options.h"
#include "nllb/nllb.h"

namespace nllb {

// The first version's struct: the six fields up to split_sentences.
inline constexpr int32_t first_options_size = 24;
// The smallest struct: the size field alone, every option at its default.
// Reading and filling share it, so that any struct one accepts the other does.
inline constexpr int32_t min_options_size = sizeof(nllb_options::size);
// Larger sizes are refused: no options struct will grow that far, and a
// garbage size must not make the library read or write far past the struct.
inline constexpr int32_t max_options_size = 4096;

// The defaults of the public header, size included.
nllb_options default_c_options();

// nllb_options_defaults: the defaults in the first size bytes, zeros past the
// fields this library knows, options->size = size. Throws nllb::Error for a
// size outside min_options_size..max_options_size.
void write_default_c_options(nllb_options* options, int32_t size);

// Reads a caller's options (NULL = defaults). Only the first options->size bytes
// are read, so a caller compiled against an older, shorter struct gets the
// defaults for the fields it does not know; a larger struct (a newer header)
// must hold zeros past the fields this library knows. Throws nllb::Error when
// size is outside min_options_size..max_options_size, when an unknown byte is
// not zero, or when an option is out of range.
TranslationOptions read_c_options(const nllb_options* options);

}  // namespace nllb
