// The scheduler's rounds run on the library's Translator.
#pragma once

#include <cstddef>
#include <functional>

#include "api/translation_options.h"
#include "api/translator.h"
#include "server/translation_scheduler.h"

namespace nllb::server {

// Told after each translate_batch call a round makes: the sources it decoded
// side by side and the tokens it returned.
using BatchObserver = std::function<void(std::size_t sources, std::size_t tokens)>;

// Rounds that translate with translator (which must outlive them) and options
// (beam size, threads); a request's hypotheses beyond the first come back as
// its alternatives.
TranslateRound translator_rounds(const Translator& translator, const TranslationOptions& options,
                                 BatchObserver observer = {});

}  // namespace nllb::server
