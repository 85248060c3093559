// Shares the one loaded model between concurrent requests. Requests are not
// translated one round after another: the engine decodes the sentences of
// every request in flight side by side, step by step, and a request that
// arrives joins at the next step (nllb::SharedDecode explains who gets rows
// when); each request is answered as soon as its own last sentence is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "markup/markup_projection.h"
#include "memory/memory_recall.h"

namespace nllb::server {

// The texts of one client request, all in one language pair.
struct TranslationRequest {
    std::vector<std::string> texts;
    std::string source;  // FLORES-200 codes
    std::string target;
    int hypotheses = 1;  // the translation and hypotheses - 1 alternatives
    bool aligned = false;  // each hypothesis with its word alignment (TextResult::aligned)
    // What the translation memory had for texts: the engine then translates
    // only what it lacks (recall->model_requests()) and answers with
    // recall->assemble() of that.
    std::shared_ptr<const memory::Recall> recall{};
};

struct TextResult {
    // The translation, then its alternatives, best first; never empty.
    std::vector<std::string> hypotheses;
    std::size_t sentences = 0;  // sentences and parts of sentences translated
    // For an aligned request: per hypothesis, its text with its word
    // alignment and sentences, as the markup projection takes them.
    std::vector<markup::Translation> aligned;
    std::size_t recalled = 0;  // sentences whose translation came from the memory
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

// How many requests the scheduler holds, so that a flood is refused instead of
// queued without bound.
struct SchedulerLimits {
    // Requests held at once, decoding or waiting to; past it translate()
    // refuses a new one.
    std::size_t requests = 48;
    // Requests handed to the engine at once; the others wait in the
    // scheduler's queue, first come first served. The engine cannot decode
    // more side by side anyway (nllb::SharedDecode gives each at least its
    // beam of rows), and a request waiting here can be timed out and
    // dropped without the engine's help.
    std::size_t decoding = 32;
    // How long a request may wait for its turn before it is refused.
    std::chrono::milliseconds wait = std::chrono::seconds(30);
};

// Thrown by translate() for a request refused because the scheduler already
// holds SchedulerLimits::requests, or that waited longer than
// SchedulerLimits::wait for its turn: the client may try again later.
class SchedulerBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by translate() once its caller said it no longer wants the result
// (its client went away): the request has left the queue or the decode.
class RequestAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TranslationScheduler {
public:
    explicit TranslationScheduler(SchedulerLimits limits = {});
    // Translates what is queued and decoding, then stops the engine's thread.
    ~TranslationScheduler();
    TranslationScheduler(const TranslationScheduler&) = delete;
    TranslationScheduler& operator=(const TranslationScheduler&) = delete;

    // Puts the engine to work; requests that came before it wait for it.
    void start(std::unique_ptr<TranslationEngine> engine);

    // Blocks until the request is translated. Throws what the engine threw
    // for this request alone, and SchedulerBusy.
    std::vector<TextResult> translate(TranslationRequest request);
    // The same, asking still_wanted about every 100 ms while the request
    // waits or decodes: once it says false, the request is taken out of the
    // queue or the decode (the others decoding beside it are unaffected) and
    // RequestAbandoned is thrown.
    std::vector<TextResult> translate(TranslationRequest request, const std::function<bool()>& still_wanted);

    // The most requests that were decoding side by side at once.
    std::size_t largest_round() const;
    // Requests that came and have not been handed to the engine yet.
    std::size_t waiting() const;

private:
    // Shared by the waiting thread and the worker, so that a waiting thread
    // that gives up can leave while the worker still holds the request.
    struct Pending {
        TranslationRequest request;
        std::promise<std::vector<TextResult>> result;
        std::chrono::steady_clock::time_point came;
        bool queued = true;  // under mutex_: still in queue_
    };
    using PendingPtr = std::shared_ptr<Pending>;

    void work();
    // Hands the engine the requests that came; those it refuses get their error.
    void admit(const std::vector<PendingPtr>& arrivals);
    // Takes abandoned requests out of the decode.
    void drop(const std::vector<PendingPtr>& abandoned);
    void answer_finished();
    // A request leaves the worker's count before its caller learns its
    // result, so that the caller's next request finds room.
    void let_go();
    // Called by a waiting thread: removes its request from the queue, or has
    // the worker take it out of the decode.
    void abandon(const PendingPtr& pending);
    // Called by a waiting thread under mutex_: whether its request, still
    // queued, has waited too long (and is then removed).
    bool timed_out(const PendingPtr& pending, std::chrono::steady_clock::time_point now);

    const SchedulerLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PendingPtr> queue_;
    std::vector<PendingPtr> abandoned_;  // in the decode, for the worker to drop
    // Set once by start, under mutex_; then only the worker uses it.
    std::unique_ptr<TranslationEngine> engine_;
    bool stopping_ = false;
    std::size_t largest_round_ = 0;
    // Requests the worker holds (taken from queue_ and not yet answered),
    // under mutex_: with queue_ they count against limits_.requests.
    std::size_t held_by_worker_ = 0;
    // The worker's own: requests in the decode, by ticket.
    std::map<std::int64_t, PendingPtr> decoding_;
    std::thread worker_;
};

}  // namespace nllb::server
