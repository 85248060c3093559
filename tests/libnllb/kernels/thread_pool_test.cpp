// The kernels' thread pool: every task of a call runs exactly once and before
// the call returns, however the calls follow each other, nest or overlap. A
// worker that wakes late must neither run a finished call's task nor hold the
// next call back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kernels/thread_pool.h"

namespace nllb {
namespace {

// One call's bookkeeping: how often each task ran, and whether any ran after
// the call had returned.
struct CallRecord {
    std::vector<std::atomic<int>> runs;
    std::atomic<bool> returned{false};
    std::atomic<bool> ran_late{false};
    explicit CallRecord(int64_t count) : runs(static_cast<size_t>(count)) {}
};

void run_recorded(CallRecord& record) {
    auto task = [&record](int64_t t) {
        if (record.returned.load()) record.ran_late = true;
        record.runs[static_cast<size_t>(t)].fetch_add(1);
    };
    kernels::parallel_for(static_cast<int64_t>(record.runs.size()), task);
    record.returned = true;
}

bool each_ran_once(const CallRecord& record) {
    for (const auto& runs : record.runs)
        if (runs.load() != 1) return false;
    return true;
}

TEST(ThreadPoolTest, BackToBackCallsEachRunEveryTaskOnceAndNoneLate) {
    // Many short calls in a row, of sizes from below to far above the thread
    // count: a worker woken for one call may join only while it still runs.
    const kernels::ScopedThreadCount all(0);
    std::vector<std::unique_ptr<CallRecord>> records;
    for (int i = 0; i < 20000; ++i) {
        records.push_back(std::make_unique<CallRecord>(1 + i % 9));
        run_recorded(*records.back());
    }
    for (const auto& record : records) {
        ASSERT_TRUE(each_ran_once(*record));
        ASSERT_FALSE(record->ran_late.load());
    }
}

TEST(ThreadPoolTest, NestedAndConcurrentCallsComplete) {
    const kernels::ScopedThreadCount all(0);
    // A task that calls the pool again runs that call's tasks itself.
    CallRecord outer(8);
    std::vector<std::unique_ptr<CallRecord>> inner;
    for (int i = 0; i < 8; ++i) inner.push_back(std::make_unique<CallRecord>(5));
    auto task = [&](int64_t t) {
        run_recorded(*inner[static_cast<size_t>(t)]);
        outer.runs[static_cast<size_t>(t)].fetch_add(1);
    };
    kernels::parallel_for(8, task);
    EXPECT_TRUE(each_ran_once(outer));
    for (const auto& record : inner) EXPECT_TRUE(each_ran_once(*record));

    // Two callers at once: one holds the pool, the other runs its own tasks.
    std::vector<std::unique_ptr<CallRecord>> first, second;
    auto caller = [](std::vector<std::unique_ptr<CallRecord>>& records) {
        const kernels::ScopedThreadCount all(0);
        for (int i = 0; i < 2000; ++i) {
            records.push_back(std::make_unique<CallRecord>(1 + i % 7));
            run_recorded(*records.back());
        }
    };
    std::thread other(caller, std::ref(second));
    caller(first);
    other.join();
    for (const auto* records : {&first, &second})
        for (const auto& record : *records) {
            ASSERT_TRUE(each_ran_once(*record));
            ASSERT_FALSE(record->ran_late.load());
        }
}

}  // namespace
}  // namespace nllb
