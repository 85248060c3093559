// Helpers shared by the kernel tests: deterministic data, guarded buffers and
// bit-for-bit comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace nllb::test {

inline std::vector<float> random_floats(size_t count, uint32_t seed, float low = -2.0f,
                                        float high = 2.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

inline std::vector<int8_t> random_int8(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> distribution(-128, 127);
    std::vector<int8_t> values(count);
    for (int8_t& value : values) value = static_cast<int8_t>(distribution(generator));
    return values;
}

// An output buffer with sentinel values past its end, to catch overruns.
template <typename T>
class GuardedBuffer {
public:
    static constexpr size_t guard = 16;

    GuardedBuffer(size_t count, T sentinel) : count_(count), sentinel_(sentinel),
                                              storage_(count + guard, sentinel) {}
    T* data() { return storage_.data(); }
    const T& operator[](size_t i) const { return storage_[i]; }
    size_t size() const { return count_; }
    bool guard_intact() const {
        for (size_t i = count_; i < storage_.size(); ++i)
            if (!(storage_[i] == sentinel_)) return false;
        return true;
    }

private:
    size_t count_;
    T sentinel_;
    std::vector<T> storage_;
};

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reports the first output whose bits differ from the expected ones (as row
// and column of `columns` per row), how many do, and any write past the end.
inline void expect_same_bits(const std::vector<float>& expected, const GuardedBuffer<float>& actual,
                             int64_t columns) {
    size_t differences = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (same_bits(expected[i], actual[i])) continue;
        if (differences++ == 0)
            ADD_FAILURE() << "row " << i / static_cast<size_t>(columns) << " column "
                          << i % static_cast<size_t>(columns) << ": " << actual[i] << " instead of "
                          << expected[i];
    }
    EXPECT_EQ(differences, 0u) << "outputs whose bits differ from the expected ones";
    EXPECT_TRUE(actual.guard_intact()) << "written past the output";
}

}  // namespace nllb::test
