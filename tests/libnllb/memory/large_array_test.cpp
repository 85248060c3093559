// Large arrays: usable whatever their size, huge-page aligned when large, and
// recycled between decoding calls only when asked, within bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "memory/large_array.h"

namespace nllb {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Sizes on both sides of the huge-page threshold, written end to end.
TEST(LargeArray, HoldsWhatWasAskedForAndMoves) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, 3 * mib}) {
        LargeArray<float> array(count, Recycling::yes);
        for (std::size_t i = 0; i < count; ++i) array.get()[i] = static_cast<float>(i);
        if (count >= mib) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.get()) % (2 * mib), 0u);
        }
        LargeArray<float> moved = std::move(array);
        EXPECT_EQ(array.get(), nullptr);
        if (count > 0) {
            EXPECT_EQ(moved.get()[count - 1], static_cast<float>(count - 1));
        }
    }
}

TEST(LargeArray, AnImpossibleSizeThrowsBadAlloc) {
    EXPECT_THROW(LargeArray<float>(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
}

// A recycled array comes back for the next request of about its size, not
// for a much smaller one; a request larger than every kept array lets them go.
TEST(LargeArray, RecycledMemoryServesTheNextCallOfItsSize) {
    const void* first = nullptr;
    {
        LargeArray<float> cache(16 * mib / sizeof(float), Recycling::yes);
        first = cache.get();
    }
    {
        LargeArray<float> small(1 * mib, Recycling::yes);  // 4 MiB: would waste the kept 16
        EXPECT_NE(static_cast<const void*>(small.get()), first);
    }
    {
        LargeArray<float> again(15 * mib / sizeof(float), Recycling::yes);
        EXPECT_EQ(static_cast<const void*>(again.get()), first);
        again.get()[0] = 1.0f;
    }
    {
        LargeArray<float> larger(64 * mib / sizeof(float), Recycling::yes);
        larger.get()[0] = 2.0f;
    }
    LargeArray<float> not_recycled(16 * mib / sizeof(float));
    not_recycled.get()[0] = 3.0f;
}

}  // namespace
}  // namespace nllb
