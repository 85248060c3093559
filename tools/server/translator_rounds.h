// The scheduler's rounds run on the library's Translator.
#pragma once

#include "api/translation_options.h"
#include "api/translator.h"
#include "server/translation_scheduler.h"

namespace nllb::server {

// Rounds that translate with translator (which must outlive them) and options
// (beam size, threads); a request's hypotheses beyond the first come back as
// its alternatives.
TranslateRound translator_rounds(const Translator& translator, const TranslationOptions& options);

}  // namespace nllb::server
