// Shares the one loaded model between concurrent requests: requests that arrive
// while the engine is busy wait, and the next round translates all of them
// together, each request getting back its own results.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::server {

// The texts of one client request, all in one language pair.
struct TranslationRequest {
    std::vector<std::string> texts;
    std::string source;  // FLORES-200 codes
    std::string target;
    int hypotheses = 1;  // the translation and hypotheses - 1 alternatives
    bool aligned = false;  // each hypothesis with its word alignment (TextResult::aligned)
};

struct TextResult {
    // The translation, then its alternatives, best first; never empty.
    std::vector<std::string> hypotheses;
    std::size_t sentences = 0;  // sentences and parts of sentences translated
    // For an aligned request: per hypothesis, its text with its word
    // alignment and sentences, as the markup projection takes them.
    std::vector<markup::Translation> aligned;
};

// Translates every request of one round; result i holds one TextResult per
// text of request i. Throws nllb::Error.
using TranslateRound =
    std::function<std::vector<std::vector<TextResult>>(const std::vector<const TranslationRequest*>&)>;

class TranslationScheduler {
public:
    explicit TranslationScheduler(TranslateRound engine);
    // Translates what is queued, then stops the engine's thread.
    ~TranslationScheduler();
    TranslationScheduler(const TranslationScheduler&) = delete;
    TranslationScheduler& operator=(const TranslationScheduler&) = delete;

    // Blocks until the request's round is done. Throws what the engine threw
    // for this request alone.
    std::vector<TextResult> translate(TranslationRequest request);

    // Requests translated together in the largest round so far.
    std::size_t largest_round() const;
    // Requests queued for the next round.
    std::size_t waiting() const;

private:
    struct Pending {
        TranslationRequest request;
        std::promise<std::vector<TextResult>> result;
    };

    void work();
    void run_round(std::vector<Pending*>& round);

    TranslateRound engine_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending*> queue_;
    bool stopping_ = false;
    std::size_t largest_round_ = 0;
    std::thread worker_;
};

}  // namespace nllb::server
