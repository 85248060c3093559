// The short ranked list that log_softmax_top fills, shared by every table so
// that all of them rank the same way: a larger value first, and equal values
// in the order they were offered, which with indices offered in increasing
// order sends ties to the lower index (docs/model-format.md, Decoding, and
// Beam search, step 2).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

namespace nllb::kernels {

class TopValues {
public:
    // Keeps at most capacity (at least 1) entries in values[] and indices[].
    TopValues(int64_t capacity, float* values, int64_t* indices)
        : capacity_(capacity), values_(values), indices_(indices) {}

    int64_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    // The value an offer must exceed once the list is full.
    float last() const { return values_[size_ - 1]; }

    // Until the list is full every value enters, NaN too, so that a row of
    // NaN still names its tokens; from then on only a value greater than the
    // last entry does, and the last entry drops out.
    void offer(float value, int64_t index) {
        if (full()) {
            if (!(value > last())) return;
            --size_;
        }
        const int64_t at =
            std::upper_bound(values_, values_ + size_, value, std::greater<float>()) - values_;
        std::copy_backward(values_ + at, values_ + size_, values_ + size_ + 1);
        std::copy_backward(indices_ + at, indices_ + size_, indices_ + size_ + 1);
        values_[at] = value;
        indices_[at] = index;
        ++size_;
    }

private:
    int64_t capacity_;
    float* values_;
    int64_t* indices_;
    int64_t size_ = 0;
};

}  // namespace nllb::kernels
