// Working buffers that live as long as a decoding call, so that the steps of
// its loop reuse memory instead of allocating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nllb {

// Grows buffer to hold at least count values and returns its data; never
// shrinks it, so once sized for the largest step it stops allocating.
template <typename T>
T* at_least(std::vector<T>& buffer, int64_t count) {
    if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
    return buffer.data();
}

// The int8 path's per-row quantized activations and their inverse scales.
struct LinearScratch {
    std::vector<int8_t> quantized;
    std::vector<float> inverse_scales;
};

// The buffers of one feed-forward block.
struct FeedForwardScratch {
    std::vector<float> normed;
    std::vector<float> hidden;
    std::vector<float> projected;
    LinearScratch linear;
};

}  // namespace nllb
