#include "server/translator_rounds.h"

#include <algorithm>

namespace nllb::server {

TranslateRound translator_rounds(const Translator& translator, const TranslationOptions& options) {
    return [&translator, options](const std::vector<const TranslationRequest*>& requests) {
        // Every text of every request goes into one library call, which
        // batches their sentences across texts and language pairs; each
        // sentence's result is the same as in a call of its own.
        std::vector<TextRequest> texts;
        for (const TranslationRequest* request : requests)
            for (const auto& text : request->texts) texts.push_back({text, request->source, request->target});
        // Each text is held to translate()'s limit, so that a text fails here
        // exactly when it would fail alone.
        const auto translations = translator.translate_spans(texts, options, {}, kMaxSentenceParts);

        std::vector<std::vector<TextResult>> results;
        results.reserve(requests.size());
        std::size_t next = 0;
        for (const TranslationRequest* request : requests) {
            auto& request_results = results.emplace_back();
            for (std::size_t i = 0; i < request->texts.size(); ++i, ++next) {
                const TextTranslation& translation = translations[next];
                TextResult result{join_spans(translation, request->target), {}};
                std::size_t available = 0;
                for (const auto& span : translation.spans) available = std::max(available, span.hypotheses.size());
                const std::size_t wanted = static_cast<std::size_t>(std::max(request->hypotheses, 1));
                for (std::size_t h = 1; h < std::min(available, wanted); ++h)
                    result.alternatives.push_back(join_spans(translation, request->target, h));
                request_results.push_back(std::move(result));
            }
        }
        return results;
    };
}

}  // namespace nllb::server
