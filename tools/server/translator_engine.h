// The scheduler's engine on the library's Translator: every request's texts
// join one shared decode (nllb::SharedDecode).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "api/shared_decode.h"
#include "api/translation_options.h"
#include "api/translator.h"
#include "server/translation_scheduler.h"

namespace nllb::server {

// Told after each decoding step: the sentences it decoded side by side, and
// the tokens of the sentences it finished.
using StepObserver = std::function<void(std::size_t sentences, std::size_t tokens)>;

// A text's translation as the scheduler answers it: every alternative joined
// (with its alignment when aligned), the first the best.
TextResult text_result(const TextTranslation& translation, std::string_view target_language,
                       bool aligned);

// An engine translating with translator (which must outlive it) and options
// (beam size, threads); a request's hypotheses beyond the first come back as
// its alternatives.
std::unique_ptr<TranslationEngine> translator_engine(const Translator& translator, const TranslationOptions& options,
                                                     SharedDecodeLimits limits = {}, StepObserver observer = {});

}  // namespace nllb::server
