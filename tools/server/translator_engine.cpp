#include "server/translator_engine.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "api/model_work.h"
#include "markup/library_translation.h"

namespace nllb::server {
namespace {

SharedDecodeLimits with_threads(SharedDecodeLimits limits, int threads) {
    limits.threads = threads;
    return limits;
}

class TranslatorEngine : public TranslationEngine {
public:
    TranslatorEngine(const Translator& translator, const TranslationOptions& options, SharedDecodeLimits limits,
                     StepObserver observer)
        : options_(options), decode_(translator.shared_decode(with_threads(limits, options.threads))),
          observer_(std::move(observer)) {}

    std::int64_t submit(const TranslationRequest& request) override {
        std::vector<TextRequest> texts;
        if (request.recall) texts = request.recall->model_requests();
        else
            for (const std::string& text : request.texts)
                texts.push_back({text, request.source, request.target});
        TranslationOptions options = options_;
        options.num_hypotheses = std::max(request.hypotheses, 1);
        options.return_alignment = request.aligned;
        // A text of any length is decoded part by part, as the command line
        // decodes a file: what a request may hold is bounded by its body and
        // --char-limit, not per text, so a long block or file is translated
        // instead of refused.
        const std::int64_t ticket = decode_->submit(texts, options);
        requests_[ticket] = &request;
        return ticket;
    }

    void step() override {
        // The library counts the sentences it finishes per thread; the
        // difference is this step's.
        const ModelWork before = thread_model_work();
        const std::size_t sentences = static_cast<std::size_t>(decode_->decoding_sentences());
        decode_->step();
        if (observer_ && sentences > 0) observer_(sentences, thread_model_work().tokens - before.tokens);
    }

    bool idle() const override { return decode_->idle(); }
    bool done(std::int64_t ticket) const override { return decode_->done(ticket); }

    std::vector<TextResult> take(std::int64_t ticket) override {
        const TranslationRequest& request = *requests_.at(ticket);
        requests_.erase(ticket);
        std::vector<TextTranslation> translations = decode_->take(ticket);
        if (request.recall) translations = request.recall->assemble(translations);
        std::vector<TextResult> results;
        for (std::size_t i = 0; i < translations.size(); ++i) {
            results.push_back(text_result(translations[i], request.target, request.aligned));
            if (request.recall) results.back().recalled = request.recall->recalled(i);
        }
        return results;
    }

    void cancel(std::int64_t ticket) override {
        decode_->cancel(ticket);
        requests_.erase(ticket);
    }

private:
    TranslationOptions options_;
    std::unique_ptr<SharedDecode> decode_;
    StepObserver observer_;
    // The requests in the decode; the scheduler keeps them alive until taken.
    std::map<std::int64_t, const TranslationRequest*> requests_;
};

}  // namespace

TextResult text_result(const TextTranslation& translation, std::string_view target_language,
                       bool aligned) {
    TextResult result;
    result.sentences = translation.spans.size();
    for (auto& alternative : join_alternatives(translation, target_language)) {
        if (aligned)
            result.aligned.push_back(markup::library_translation(translation, alternative));
        result.hypotheses.push_back(std::move(alternative.text));
    }
    return result;
}

std::unique_ptr<TranslationEngine> translator_engine(const Translator& translator, const TranslationOptions& options,
                                                     SharedDecodeLimits limits, StepObserver observer) {
    return std::make_unique<TranslatorEngine>(translator, options, limits, std::move(observer));
}

}  // namespace nllb::server
