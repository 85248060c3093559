// The scheduler around an engine that only counts steps: a request whose
// caller gave up leaves the queue or the decode (the engine is told to cancel
// it) while the others finish, and a flood is refused by number and by wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/translation_scheduler.h"

namespace {

using nllb::server::RequestAbandoned;
using nllb::server::SchedulerBusy;
using nllb::server::SchedulerLimits;
using nllb::server::TextResult;
using nllb::server::TranslationEngine;
using nllb::server::TranslationRequest;
using nllb::server::TranslationScheduler;
using namespace std::chrono_literals;

// What the engine was asked, read by the test while the scheduler's thread
// drives the engine.
struct EngineRecord {
    // Guards the two lists and the live count. The release flag is atomic instead, because the
    // engine reads it at each step without taking the lock.
    std::mutex mutex;
    std::vector<std::string> submitted;  // each request's first text
    std::vector<std::string> cancelled;
    std::size_t live = 0;  // requests submitted and neither taken nor cancelled
    std::atomic<bool> released{false};
};

// A request's first text is the number of steps it takes ("3"), or "hold":
// it then decodes until the record is released.
class StepCountingEngine : public TranslationEngine {
public:
    // The record is shared and not owned alone, so the test can still read it after the scheduler
    // has destroyed the engine.
    explicit StepCountingEngine(std::shared_ptr<EngineRecord> record)
        : record_(std::move(record)) {}

    std::int64_t submit(const TranslationRequest& request) override {
        const std::lock_guard lock(record_->mutex);
        const std::string& text = request.texts.at(0);
        // A held request is marked with -1 and any other text must be a number, since the
        // conversion throws otherwise. Tickets count up from 0 and are not used again.
        requests_[next_] = {text, text == "hold" ? -1 : std::stoi(text)};
        record_->submitted.push_back(text);
        ++record_->live;
        return next_++;
    }
    // One step moves every request forward together, as a batch would, so "3" is done after three
    // steps. A held request stays at -1 until the release, and the next step then sets it to 0.
    // The map needs no lock, because only the scheduler's thread uses it.
    void step() override {
        std::this_thread::sleep_for(1ms);
        for (auto& [ticket, request] : requests_)
            if (request.steps_left > 0) --request.steps_left;
            else if (request.steps_left < 0 && record_->released) request.steps_left = 0;
    }
    // A finished request still counts as work until it is taken or cancelled.
    bool idle() const override { return requests_.empty(); }
    bool done(std::int64_t ticket) const override { return requests_.at(ticket).steps_left == 0; }
    // Expects a ticket that is done, without checking it, and forgets the request. An unknown
    // ticket throws.
    std::vector<TextResult> take(std::int64_t ticket) override {
        const std::lock_guard lock(record_->mutex);
        TextResult result;
        result.hypotheses = {requests_.at(ticket).text + " translated"};
        requests_.erase(ticket);
        --record_->live;
        return {result};
    }
    void cancel(std::int64_t ticket) override {
        const std::lock_guard lock(record_->mutex);
        // The text is recorded before the entry is erased, since it is read from that entry.
        record_->cancelled.push_back(requests_.at(ticket).text);
        requests_.erase(ticket);
        --record_->live;
    }

private:
    struct Request {
        std::string text;
        // Above zero are the steps still to go, zero means done, and below zero means held until
        // the release.
        int steps_left = 0;
    };
    std::shared_ptr<EngineRecord> record_;
    std::map<std::int64_t, Request> requests_;
    std::int64_t next_ = 0;
};

TranslationRequest request_of(const std::string& text) { return {{text}, "eng_Latn", "fra_Latn"}; }

// Waits (at most 10 s) until condition holds; false if it never did.
template <typename Condition>
bool eventually(Condition condition) {
    // The pauses add up to 10 seconds. Waiting for a condition instead of a fixed time keeps the
    // tests quick on a fast machine and steady on a slow one.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Each test starts the scheduler with its own limits, sends requests from other threads, and
// follows them through the record that it shares with the engine.
class SchedulerTest : public ::testing::Test {
protected:
    void start(SchedulerLimits limits = {}) {
        scheduler = std::make_unique<TranslationScheduler>(limits);
        scheduler->start(std::make_unique<StepCountingEngine>(record));
    }
    // Returns a copy made under the lock, so the caller can compare it while the engine goes on
    // adding.
    std::vector<std::string> submitted() {
        const std::lock_guard lock(record->mutex);
        return record->submitted;
    }
    std::vector<std::string> cancelled() {
        const std::lock_guard lock(record->mutex);
        return record->cancelled;
    }
    std::size_t live() {
        const std::lock_guard lock(record->mutex);
        return record->live;
    }
    // The text and the callback are copied into the task, as it may still be running after this
    // call has returned. Whatever translate throws comes out of the future's get.
    std::future<std::vector<TextResult>> translate_async(const std::string& text,
                                                         std::function<bool()> still_wanted = {}) {
        return std::async(std::launch::async, [this, text, still_wanted] {
            return scheduler->translate(request_of(text), still_wanted);
        });
    }
    void TearDown() override {
        // The scheduler answers what it holds before it stops.
        record->released = true;
        // Without the release just before, a held request would never be done and this would wait
        // for it forever.
        scheduler.reset();
    }

    std::shared_ptr<EngineRecord> record = std::make_shared<EngineRecord>();
    std::unique_ptr<TranslationScheduler> scheduler;
};

TEST_F(SchedulerTest, ARequestWhoseCallerLeftLeavesTheDecodeAndTheOthersFinish) {
    start();
    std::atomic<bool> wanted{true};
    auto leaving = translate_async("hold", [&] { return wanted.load(); });
    // Waiting for the submission makes sure that the request is already decoding when its caller
    // leaves, not still in the queue. It also fixes the order of the two requests.
    ASSERT_TRUE(eventually([&] { return submitted().size() == 1; }));
    auto staying = translate_async("20");
    ASSERT_TRUE(eventually([&] { return submitted().size() == 2; }));
    wanted = false;
    EXPECT_THROW(leaving.get(), RequestAbandoned);
    EXPECT_EQ(staying.get().at(0).hypotheses, std::vector<std::string>{"20 translated"});
    // The caller may get its exception before the engine is told to cancel, so the record is
    // polled instead of read once.
    EXPECT_TRUE(eventually([&] { return cancelled() == std::vector<std::string>{"hold"}; }))
        << cancelled().size();
    EXPECT_TRUE(eventually([&] { return live() == 0; }));
    // The scheduler goes on as before.
    EXPECT_EQ(scheduler->translate(request_of("1")).at(0).hypotheses,
              std::vector<std::string>{"1 translated"});
}

TEST_F(SchedulerTest, ARequestWhoseCallerLeftWhileItWaitedNeverReachesTheEngine) {
    start({.requests = 8, .decoding = 1});
    auto holding = translate_async("hold");
    ASSERT_TRUE(eventually([&] { return submitted().size() == 1; }));
    // The callback says at once that nobody wants the answer, while the held request has the only
    // decoding place. The call therefore leaves from the queue, and the engine's lists stay
    // without it.
    EXPECT_THROW(scheduler->translate(request_of("1"), [] { return false; }), RequestAbandoned);
    EXPECT_EQ(scheduler->waiting(), 0u);
    record->released = true;
    EXPECT_EQ(holding.get().at(0).hypotheses, std::vector<std::string>{"hold translated"});
    EXPECT_EQ(submitted(), std::vector<std::string>{"hold"});
    EXPECT_TRUE(cancelled().empty());
}

TEST_F(SchedulerTest, PastItsLimitARequestIsRefusedAtOnceAndTakenOnceThereIsRoom) {
    // The limit of 2 covers decoding and waiting requests together, so one of each fills the
    // scheduler.
    start({.requests = 2, .decoding = 1});
    auto decoding = translate_async("hold");
    ASSERT_TRUE(eventually([&] { return submitted().size() == 1; }));
    auto waiting = translate_async("1");
    // The second request must be in the queue before the next calls are made, or one of them could
    // take its place.
    ASSERT_TRUE(eventually([&] { return scheduler->waiting() == 1; }));
    // Three tries in a row show that a refused request leaves nothing behind that takes up room.
    for (int i = 0; i < 3; ++i) EXPECT_THROW(scheduler->translate(request_of("1")), SchedulerBusy);
    record->released = true;
    EXPECT_EQ(decoding.get().at(0).hypotheses, std::vector<std::string>{"hold translated"});
    EXPECT_EQ(waiting.get().at(0).hypotheses, std::vector<std::string>{"1 translated"});
    EXPECT_EQ(scheduler->translate(request_of("2")).at(0).hypotheses,
              std::vector<std::string>{"2 translated"});
    // The refused requests are absent, and the others reached the engine in the order they came.
    EXPECT_EQ(submitted(), (std::vector<std::string>{"hold", "1", "2"}));
}

TEST_F(SchedulerTest, ACallersNextRequestFindsRoomAsSoonAsItsLastIsAnswered) {
    start({.requests = 1});
    // With room for one request, its place must be free again before its caller gets the answer,
    // or the next call would be refused as busy. The many rounds give a rare bad timing a chance
    // to show.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(scheduler->translate(request_of("1")).at(0).hypotheses, std::vector<std::string>{"1 translated"})
            << i;
}

TEST_F(SchedulerTest, ARequestThatWaitsTooLongForItsTurnIsRefusedBeforeTheEngineSeesIt) {
    start({.requests = 8, .decoding = 1, .wait = 300ms});
    auto holding = translate_async("hold");
    ASSERT_TRUE(eventually([&] { return submitted().size() == 1; }));
    // The call blocks here for about 300 ms, because the held request does not give up the only
    // decoding place, and is then refused.
    EXPECT_THROW(scheduler->translate(request_of("1")), SchedulerBusy);
    EXPECT_EQ(scheduler->waiting(), 0u);
    // Once decoding, a request is never timed out.
    std::this_thread::sleep_for(400ms);
    // By now the held request has been decoding for about 700 ms, the 300 waited above and the 400
    // slept here, which is more than twice the waiting limit.
    record->released = true;
    EXPECT_EQ(holding.get().at(0).hypotheses, std::vector<std::string>{"hold translated"});
    EXPECT_EQ(submitted(), std::vector<std::string>{"hold"});
}

}  // namespace
