#include "server/translation_scheduler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "error.h"

namespace nllb::server {

TranslationScheduler::TranslationScheduler() : worker_([this] { work(); }) {}

TranslationScheduler::~TranslationScheduler() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void TranslationScheduler::start(std::unique_ptr<TranslationEngine> engine) {
    {
        const std::lock_guard lock(mutex_);
        if (engine_) throw Error("the translation engine is already working");
        engine_ = std::move(engine);
    }
    wake_.notify_all();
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
        std::vector<Pending*> arrivals;
        TranslationEngine* engine = nullptr;
        {
            std::unique_lock lock(mutex_);
            // Sleeps only while nothing decodes; otherwise it takes what came
            // and goes on with the next step.
            wake_.wait(lock, [&] { return stopping_ || (engine_ && (!queue_.empty() || !decoding_.empty())); });
            if (!engine_ || (queue_.empty() && decoding_.empty())) return;  // stopping, nothing left
            arrivals.assign(queue_.begin(), queue_.end());
            queue_.clear();
            engine = engine_.get();
        }
        admit(arrivals);
        {
            const std::lock_guard lock(mutex_);
            largest_round_ = std::max(largest_round_, decoding_.size());
        }
        try {
            engine->step();
        } catch (const std::exception&) {
            // The step itself failed (out of memory, say): every request in
            // the decode gets the error and leaves it; the next ones start
            // afresh.
            for (auto& [ticket, pending] : decoding_) {
                pending->result.set_exception(std::current_exception());
                engine->cancel(ticket);
            }
            decoding_.clear();
        }
        answer_finished();
    }
}

void TranslationScheduler::admit(const std::vector<Pending*>& arrivals) {
    for (Pending* pending : arrivals) {
        try {
            decoding_[engine_->submit(pending->request)] = pending;
        } catch (const std::exception&) {
            pending->result.set_exception(std::current_exception());
        }
    }
}

void TranslationScheduler::answer_finished() {
    for (auto it = decoding_.begin(); it != decoding_.end();) {
        if (!engine_->done(it->first)) {
            ++it;
            continue;
        }
        try {
            it->second->result.set_value(engine_->take(it->first));
        } catch (const std::exception&) {
            it->second->result.set_exception(std::current_exception());
        }
        it = decoding_.erase(it);
    }
}

}  // namespace nllb::server
