// Shares the one loaded model between concurrent requests. Requests are not
// translated one round after another: the engine decodes the sentences of
// every request in flight side by side, step by step, and a request that
// arrives joins at the next step (nllb::SharedDecode explains who gets rows
// when); each request is answered as soon as its own last sentence is done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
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

// What the scheduler drives, from its one thread: requests go in, steps run
// while any is decoding, and results come out.
class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;
    // Queues a request's sentences; throws nllb::Error for a request refused
    // as a whole (an unknown language, a text of too many sentences).
    virtual std::int64_t submit(const TranslationRequest& request) = 0;
    // One step of the decode shared by every request in flight.
    virtual void step() = 0;
    virtual bool idle() const = 0;
    virtual bool done(std::int64_t ticket) const = 0;
    // One TextResult per text of a done request.
    virtual std::vector<TextResult> take(std::int64_t ticket) = 0;
    // Takes a request's sentences out of the decode.
    virtual void cancel(std::int64_t ticket) = 0;
};

class TranslationScheduler {
public:
    TranslationScheduler();
    // Translates what is queued and decoding, then stops the engine's thread.
    ~TranslationScheduler();
    TranslationScheduler(const TranslationScheduler&) = delete;
    TranslationScheduler& operator=(const TranslationScheduler&) = delete;

    // Puts the engine to work; requests that came before it wait for it.
    void start(std::unique_ptr<TranslationEngine> engine);

    // Blocks until the request is translated. Throws what the engine threw
    // for this request alone.
    std::vector<TextResult> translate(TranslationRequest request);

    // The most requests that were decoding side by side at once.
    std::size_t largest_round() const;
    // Requests that came and have not joined the decode yet.
    std::size_t waiting() const;

private:
    struct Pending {
        TranslationRequest request;
        std::promise<std::vector<TextResult>> result;
    };

    void work();
    // Hands the engine the requests that came; those it refuses get their error.
    void admit(const std::vector<Pending*>& arrivals);
    void answer_finished();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending*> queue_;
    // Set once by start, under mutex_; then only the worker uses it.
    std::unique_ptr<TranslationEngine> engine_;
    bool stopping_ = false;
    std::size_t largest_round_ = 0;
    // The worker's own: requests in the decode, by ticket.
    std::map<std::int64_t, Pending*> decoding_;
    std::thread worker_;
};

}  // namespace nllb::server
