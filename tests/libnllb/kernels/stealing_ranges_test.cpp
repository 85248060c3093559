// Ranges of work units shared between threads: each unit runs exactly once
// whichever threads turn up and whenever they do, and a thread alone in its
// range takes that range's units in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernels/stealing_ranges.h"

namespace nllb {
namespace {

using kernels::StealingRanges;

struct Split {
    int64_t units;
    int ranges;
};

// The splits cover no units at all, fewer units than ranges, uneven division and the largest
// number of ranges. With 3 units in 5 ranges the bounds are 0, 0, 1, 1, 2, 3, so ranges 0 and 2
// are empty and their owners start with nothing of their own.
const Split splits[] = {{0, 1},  {1, 1},    {3, 5},
                        {37, 5}, {1000, 2}, {64, StealingRanges::max_ranges}};

TEST(StealingRangesTest, OneThreadAloneRunsItsOwnRangeInOrderThenEveryOtherUnitOnce) {
    for (const Split& split : splits)
        for (int owner = 0; owner < split.ranges; ++owner) {
            SCOPED_TRACE(testing::Message() << split.units << " units in " << split.ranges
                                            << " ranges, owner " << owner);
            StealingRanges ranges(split.units, split.ranges);
            std::vector<int64_t> order;
            ranges.run(owner, [&](int64_t unit) { order.push_back(unit); });

            std::vector<int> runs(static_cast<size_t>(split.units));
            // The checked at() turns a unit number outside the split into a test failure instead
            // of a stray write.
            for (int64_t unit : order) ++runs.at(static_cast<size_t>(unit));
            for (int64_t u = 0; u < split.units; ++u)
                ASSERT_EQ(runs[static_cast<size_t>(u)], 1) << "unit " << u;

            // The same integer division gives both ends, so neighbouring ranges meet without gap
            // or overlap. For 37 units in 5 ranges, owner 1 starts at 37 / 5 = 7 and owner 2 at 74
            // / 5 = 14, which leaves owner 1 the units 7 to 13.
            const int64_t first = split.units * owner / split.ranges;
            const int64_t own = split.units * (owner + 1) / split.ranges - first;
            for (int64_t i = 0; i < own; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], first + i);
            // Nothing is left for a thread that turns up afterwards.
            for (int other = 0; other < split.ranges; ++other)
                ranges.run(other,
                           [&](int64_t unit) { ADD_FAILURE() << "unit " << unit << " ran twice"; });
        }
}

TEST(StealingRangesTest, ThreadsRunningAtOnceRunEveryUnitOnce) {
    for (int round = 0; round < 200; ++round) {
        const int threads = 2 + round % 7;
        // The product is reduced first and then 1 is added, so units stays within 1 to 500. Round
        // 0 has 1 unit for 2 threads, which leaves one range empty.
        const int64_t units = 1 + round * 13 % 500;
        StealingRanges ranges(units, threads);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(units));
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ranges.run(t, [&](int64_t unit) { runs[static_cast<size_t>(unit)].fetch_add(1); });
            });
        // The join comes before the counts are read, and before ranges and runs, which the threads
        // hold by reference, go out of scope.
        for (auto& thread : pool) thread.join();
        for (int64_t u = 0; u < units; ++u)
            ASSERT_EQ(runs[static_cast<size_t>(u)].load(), 1)
                << "unit " << u << " of " << units << " in " << threads << " ranges";
    }
}

}  // namespace
}  // namespace nllb
