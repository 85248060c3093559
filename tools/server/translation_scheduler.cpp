/*
 * Collects requests from many calling threads and has one worker thread decode them together, step
 * by step. A caller queues its request and polls a future, while the worker, between steps, admits
 * queued requests, cancels abandoned ones and answers those that are finished. The mutex guards
 * the queue, the abandoned list, the counters and each request's queued flag, whereas decoding_ is
 * changed by the worker alone. Each request taken from the queue is counted as held until one
 * matching let_go.
 */
#include "server/translation_scheduler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "error.h"

namespace nllb::server {
namespace {

// How often a waiting request asks whether it is still wanted and whether it
// has waited too long: often enough that a client that left frees its rows
// within a few decoding steps, rarely enough to cost nothing.
constexpr std::chrono::milliseconds poll_interval{100};

}  // namespace

// The worker starts at once and sleeps, and requests can already queue before start brings the
// engine.
TranslationScheduler::TranslationScheduler(SchedulerLimits limits) : limits_(limits), worker_([this] { work(); }) {}

// New requests are refused from here on, but a worker with an engine first finishes what is queued
// and decoding, so the join can take a while.
TranslationScheduler::~TranslationScheduler() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// The engine can be set only once, which is why the worker may use its pointer without the lock.
// The notification makes it take up requests that came earlier.
void TranslationScheduler::start(std::unique_ptr<TranslationEngine> engine) {
    {
        const std::lock_guard lock(mutex_);
        if (engine_) throw Error("the translation engine is already working");
        engine_ = std::move(engine);
    }
    wake_.notify_all();
}

std::vector<TextResult> TranslationScheduler::translate(TranslationRequest request) {
    return translate(std::move(request), {});
}

std::vector<TextResult> TranslationScheduler::translate(TranslationRequest request,
                                                        const std::function<bool()>& still_wanted) {
    // Shared by caller and worker, so that a caller can give up and leave while the worker still
    // holds the promise.
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    pending->came = std::chrono::steady_clock::now();
    auto result = pending->result.get_future();
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) throw Error("the server is shutting down");
        // Checked before the request is kept, so that what a flood costs is
        // bounded by the limit, whatever the number of clients.
        if (queue_.size() + held_by_worker_ >= limits_.requests)
            throw SchedulerBusy("the server is translating as many requests as it takes (" +
                                std::to_string(limits_.requests) + ")");
        queue_.push_back(pending);
    }
    wake_.notify_one();
    for (;;) {
        // get also rethrows whatever error the worker stored for this request.
        if (result.wait_for(poll_interval) == std::future_status::ready) return result.get();
        {
            const std::lock_guard lock(mutex_);
            if (timed_out(pending, std::chrono::steady_clock::now()))
                throw SchedulerBusy("the request waited more than " +
                                    std::to_string(std::chrono::ceil<std::chrono::seconds>(limits_.wait).count()) +
                                    " s for its turn");
        }
        // Asked outside the lock, so a slow answer delays neither the worker nor other callers.
        if (still_wanted && !still_wanted()) {
            abandon(pending);
            throw RequestAbandoned("the client no longer waits for the translation");
        }
    }
}

// The caller must hold mutex_. Only time in the queue is limited: once the worker has taken a
// request, it no longer times out. While queued is true the request is in the queue, so find
// cannot return end, which erase must not be given.
bool TranslationScheduler::timed_out(const PendingPtr& pending, std::chrono::steady_clock::time_point now) {
    if (!pending->queued || now - pending->came <= limits_.wait) return false;
    queue_.erase(std::find(queue_.begin(), queue_.end(), pending));
    return true;
}

// A queued request is simply removed. One the worker has taken can only be listed here, because
// the engine is used by the worker's thread alone, and is cancelled before a later step.
void TranslationScheduler::abandon(const PendingPtr& pending) {
    {
        const std::lock_guard lock(mutex_);
        if (pending->queued) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), pending));
            return;
        }
        abandoned_.push_back(pending);
    }
    wake_.notify_one();
}

std::size_t TranslationScheduler::largest_round() const {
    const std::lock_guard lock(mutex_);
    return largest_round_;
}

std::size_t TranslationScheduler::waiting() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

void TranslationScheduler::work() {
    for (;;) {
        std::vector<PendingPtr> arrivals;
        std::vector<PendingPtr> abandoned;
        TranslationEngine* engine = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Sleeps only while nothing decodes; otherwise it takes what came
            // and goes on with the next step.
            wake_.wait(lock, [&] { return stopping_ || (engine_ && (!queue_.empty() || !decoding_.empty())); });
            // While stopping, the loop goes on until both the queue and the decode are empty.
            if (!engine_ || (queue_.empty() && decoding_.empty())) return;  // stopping, nothing left
            // Arrivals count toward the limit before they are admitted: with a limit of 4 and
            // three decoding, one more is taken.
            while (!queue_.empty() && decoding_.size() + arrivals.size() < limits_.decoding) {
                queue_.front()->queued = false;
                arrivals.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            // Raised under the same lock that shrinks the queue, so that translate never sees a
            // total that misses these requests.
            held_by_worker_ += arrivals.size();
            // Entries here left the queue in an earlier round, so they have already been through
            // admit.
            abandoned.swap(abandoned_);
            engine = engine_.get();
        }
        admit(arrivals);
        drop(abandoned);
        {
            const std::lock_guard lock(mutex_);
            largest_round_ = std::max(largest_round_, decoding_.size());
        }
        try {
            // Runs without the lock, so callers can queue or give up during a step.
            engine->step();
        } catch (const std::exception&) {
            // The step itself failed (out of memory, say): every request in
            // the decode gets the error and leaves it; the next ones start
            // afresh.
            for (auto& [ticket, pending] : decoding_) {
                let_go();
                pending->result.set_exception(std::current_exception());
                engine->cancel(ticket);
            }
            decoding_.clear();
        }
        answer_finished();
    }
}

// Locks mutex_ itself, so it must not be called with the lock held. It is called before the
// promise is set, so that a caller who returns at once with a new request is not refused because
// of its old one.
void TranslationScheduler::let_go() {
    const std::lock_guard lock(mutex_);
    --held_by_worker_;
}

void TranslationScheduler::admit(const std::vector<PendingPtr>& arrivals) {
    for (const PendingPtr& pending : arrivals) {
        try {
            // submit is evaluated before the map makes an entry, so a refusal leaves nothing in
            // decoding_ and fails this request alone.
            decoding_[engine_->submit(pending->request)] = pending;
        } catch (const std::exception&) {
            let_go();
            pending->result.set_exception(std::current_exception());
        }
    }
}

void TranslationScheduler::drop(const std::vector<PendingPtr>& abandoned) {
    for (const PendingPtr& pending : abandoned) {
        // Not found when it was answered or refused before its caller gave up.
        const auto it = std::find_if(decoding_.begin(), decoding_.end(),
                                     [&](const auto& entry) { return entry.second == pending; });
        if (it == decoding_.end()) continue;
        engine_->cancel(it->first);
        decoding_.erase(it);
        let_go();
    }
}

void TranslationScheduler::answer_finished() {
    for (auto it = decoding_.begin(); it != decoding_.end();) {
        if (!engine_->done(it->first)) {
            ++it;
            continue;
        }
        // Ticket and request are copied first, because erase destroys the entry they are in.
        const std::int64_t ticket = it->first;
        const PendingPtr pending = it->second;
        it = decoding_.erase(it);
        std::vector<TextResult> results;
        std::exception_ptr error;
        try {
            results = engine_->take(ticket);
        } catch (const std::exception&) {
            // The error is kept rather than passed on at once, so that success and failure share
            // the single let_go below.
            error = std::current_exception();
        }
        let_go();
        if (error) pending->result.set_exception(error);
        else pending->result.set_value(std::move(results));
    }
}

}  // namespace nllb::server
