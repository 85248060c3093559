// How threads share a row of work units so that each reads one stretch of
// memory from start to end. Header-only with internal linkage, like
// kernels/gemm_blocking.h which uses it, so that copies compiled with
// different instruction flags never meet at link time.
#pragma once

#include <atomic>
#include <cstdint>

namespace nllb::kernels {
namespace {

// Splits units [0, units) into one contiguous range per thread. A thread
// claims its own range's units from the front, one after another, so that what
// it reads is one stream, which memory delivers fastest. Once its range is
// empty it claims the units left in the others' ranges from their backs, so
// that a thread the OS descheduled holds back no more than the unit it is in.
// Every unit is claimed exactly once, whichever threads turn up.
class StealingRanges {
public:
    // Threads beyond this many share the ranges of the first ones.
    static constexpr int max_ranges = 64;

    // ranges <= max_ranges, units < 2^32.
    StealingRanges(int64_t units, int ranges) : count_(ranges) {
        for (int r = 0; r < ranges; ++r)
            ranges_[r].ends.store(pack(units * r / ranges, units * (r + 1) / ranges),
                                  std::memory_order_relaxed);
    }

    // Calls unit_function(u) for every unit claimed by the thread that owns `range`.
    template <typename UnitFunction>
    void run(int range, UnitFunction&& unit_function) {
        for (int64_t unit; (unit = claim(ranges_[range], true)) >= 0;) unit_function(unit);
        for (int other = 1; other < count_; ++other)
            for (int64_t unit; (unit = claim(ranges_[(range + other) % count_], false)) >= 0;)
                unit_function(unit);
    }

private:
    // Front unit in the low half, end of the range in the high half.
    struct alignas(64) Range {
        std::atomic<uint64_t> ends{0};
    };

    static uint64_t pack(int64_t front, int64_t back) {
        return static_cast<uint64_t>(front) | static_cast<uint64_t>(back) << 32;
    }

    // The range's front or back unit, taken out of it; -1 when it is empty.
    static int64_t claim(Range& range, bool front_end) {
        uint64_t ends = range.ends.load(std::memory_order_relaxed);
        for (;;) {
            const int64_t front = static_cast<int64_t>(ends & 0xFFFFFFFFu),
                          back = static_cast<int64_t>(ends >> 32);
            if (front >= back) return -1;
            const uint64_t left = front_end ? pack(front + 1, back) : pack(front, back - 1);
            if (range.ends.compare_exchange_weak(ends, left, std::memory_order_relaxed))
                return front_end ? front : back - 1;
        }
    }

    Range ranges_[max_ranges];
    int count_;
};

}  // namespace
}  // namespace nllb::kernels
