#include "server/translator_rounds.h"

#include <algorithm>
#include <map>

#include "api/model_work.h"
#include "markup/library_translation.h"

namespace nllb::server {
namespace {

// Translates requests that all ask for `hypotheses` hypotheses in one library
// call, which batches their sentences across texts and language pairs; each
// sentence's result is the same as in a call of its own.
std::vector<std::vector<TextResult>> translate_group(
    const Translator& translator, TranslationOptions options,
    const std::vector<const TranslationRequest*>& requests, int hypotheses,
    const BatchObserver& observer) {
    options.num_hypotheses = hypotheses;
    std::vector<TextRequest> texts;
    for (const TranslationRequest* request : requests) {
        for (const auto& text : request->texts) texts.push_back({text, request->source, request->target});
        // Following the alignment changes no translation, so aligned and
        // plain requests share a call.
        options.return_alignment |= request->aligned;
    }
    // Each text is held to translate()'s limit, so that a text fails here
    // exactly when it would fail alone.
    // The library counts each call's work per thread; the difference between
    // two reports is the call just made on this thread.
    ModelWork seen = thread_model_work();
    SpanBatchDone batch_done;
    if (observer)
        batch_done = [&](const std::vector<TextTranslation>&, std::size_t, std::size_t) {
            const ModelWork now = thread_model_work();
            if (now.batch_calls != seen.batch_calls)
                observer(now.sources - seen.sources, now.tokens - seen.tokens);
            seen = now;
        };
    const auto translations =
        translator.translate_spans(texts, options, batch_done, max_sentence_parts);

    std::vector<std::vector<TextResult>> results;
    std::size_t next = 0;
    for (const TranslationRequest* request : requests) {
        auto& request_results = results.emplace_back();
        for (std::size_t i = 0; i < request->texts.size(); ++i, ++next) {
            const TextTranslation& translation = translations[next];
            TextResult result;
            result.sentences = translation.spans.size();
            for (auto& alternative : join_alternatives(translation, request->target)) {
                if (request->aligned)
                    result.aligned.push_back(markup::library_translation(translation, alternative));
                result.hypotheses.push_back(std::move(alternative.text));
            }
            request_results.push_back(std::move(result));
        }
    }
    return results;
}

}  // namespace

TranslateRound translator_rounds(const Translator& translator, const TranslationOptions& options,
                                 BatchObserver observer) {
    return [&translator, options,
            observer](const std::vector<const TranslationRequest*>& requests) {
        // A longer n-best list can change which hypothesis the search finds
        // best, so requests share a call only with those asking for as many.
        std::map<int, std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < requests.size(); ++i)
            groups[std::max(requests[i]->hypotheses, 1)].push_back(i);
        std::vector<std::vector<TextResult>> results(requests.size());
        for (const auto& [hypotheses, members] : groups) {
            std::vector<const TranslationRequest*> group;
            for (const std::size_t i : members) group.push_back(requests[i]);
            auto group_results = translate_group(translator, options, group, hypotheses, observer);
            for (std::size_t k = 0; k < members.size(); ++k)
                results[members[k]] = std::move(group_results[k]);
        }
        return results;
    };
}

}  // namespace nllb::server
