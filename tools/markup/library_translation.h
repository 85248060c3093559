// The library's translation of a block's plain text (api/span_translation.h),
// as the markup projection takes it: the text, its word alignment and where
// each sentence went.
#pragma once

#include "api/span_translation.h"
#include "markup/markup_projection.h"

namespace nllb::markup {

// alternative is one of join_alternatives(translation, ...) with the
// translation made with return_alignment.
Translation library_translation(const TextTranslation& translation, const Alternative& alternative);

}  // namespace nllb::markup
