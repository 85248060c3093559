#include "server/translator_rounds.h"

namespace nllb::server {

TranslateRound translator_rounds(const Translator& translator, const TranslationOptions& options) {
    return [&translator, options](const std::vector<const TranslationRequest*>& requests) {
        std::vector<std::vector<TextResult>> results;
        results.reserve(requests.size());
        for (const TranslationRequest* request : requests) {
            auto& texts = results.emplace_back();
            for (const auto& text : request->texts)
                texts.push_back({translator.translate(text, request->source, request->target, options), {}});
        }
        return results;
    };
}

}  // namespace nllb::server
