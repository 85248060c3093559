#include "server/translation_scheduler.h"

#include <algorithm>
#include <exception>

#include "error.h"

namespace nllb::server {

TranslationScheduler::TranslationScheduler(TranslateRound engine)
    : engine_(std::move(engine)), worker_([this] { work(); }) {}

TranslationScheduler::~TranslationScheduler() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::vector<TextResult> TranslationScheduler::translate(TranslationRequest request) {
    Pending pending{std::move(request), {}};
    auto result = pending.result.get_future();
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) throw Error("the server is shutting down");
        queue_.push_back(&pending);
    }
    wake_.notify_one();
    return result.get();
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
        std::vector<Pending*> round;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            round.assign(queue_.begin(), queue_.end());
            queue_.clear();
            largest_round_ = std::max(largest_round_, round.size());
        }
        run_round(round);
    }
}

void TranslationScheduler::run_round(std::vector<Pending*>& round) {
    std::vector<const TranslationRequest*> requests;
    for (const Pending* pending : round) requests.push_back(&pending->request);
    try {
        auto results = engine_(requests);
        if (results.size() != round.size()) throw Error("the engine lost a request");
        for (std::size_t i = 0; i < round.size(); ++i) round[i]->result.set_value(std::move(results[i]));
        return;
    } catch (const std::exception&) {
        if (round.size() == 1) {
            round.front()->result.set_exception(std::current_exception());
            return;
        }
    }
    // One request spoiled the round (a text the library refuses, say): each
    // runs again alone, so only that request gets the error.
    for (Pending* pending : round) {
        std::vector<Pending*> alone{pending};
        run_round(alone);
    }
}

}  // namespace nllb::server
