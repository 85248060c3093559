// Helpers shared by the kernel tests: deterministic data and guarded buffers.
#pragma once

#include <cstdint>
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

}  // namespace nllb::test
