/*
 * Edits a row's raw logits before normalization, using the tokens its hypothesis already holds.
 * The constructor sizes the storage, set_row records a view of a row's tokens, and apply reads
 * that view, so the tokens must stay alive and unmoved until then. Each row has its own slice of
 * the scratch buffer.
 */
#include "decoding/step_controls.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "error.h"

namespace nllb {

StepControls::StepControls(const SearchOptions& options, int32_t unk_id, int64_t max_rows,
                           int64_t max_length)
    : repetition_penalty_(options.repetition_penalty),
      ngram_size_(options.no_repeat_ngram_size),
      disabled_unk_(options.disable_unk ? unk_id : -1),
      max_length_(max_length) {
    read_history_ = repetition_penalty_ != 1.0f || ngram_size_ > 0;
    active_ = read_history_ || disabled_unk_ >= 0;
    if (!read_history_) return;
    histories_.resize(static_cast<size_t>(max_rows));
    if (repetition_penalty_ != 1.0f) penalized_.resize(static_cast<size_t>(max_rows * max_length));
}

void StepControls::set_row(int64_t row, const int32_t* tokens, int64_t length) {
    // Without a control that reads history histories_ is empty, so any call here throws.
    if (row < 0 || row >= static_cast<int64_t>(histories_.size()) || length > max_length_)
        throw Error("decoding controls given a row beyond their limits");
    histories_[static_cast<size_t>(row)] = {tokens, length};
}

void StepControls::apply(int64_t row, float* logits) const {
    if (!active_) return;
    const float disabled = std::numeric_limits<float>::lowest();
    if (read_history_) {
        const History& history = histories_[static_cast<size_t>(row)];
        const int32_t* tokens = history.tokens;
        const int64_t length = history.length;
        if (repetition_penalty_ != 1.0f && length > 0) {
            float* penalized = penalized_.data() + row * max_length_;
            for (int64_t i = 0; i < length; ++i) {
                const float x = logits[tokens[i]];
                // Multiplying negatives and dividing the rest lowers both when the penalty is
                // above 1: with 2, 3 becomes 1.5 and -3 becomes -6.
                penalized[i] = x < 0.0f ? x * repetition_penalty_ : x / repetition_penalty_;
            }
            for (int64_t i = 0; i < length; ++i) logits[tokens[i]] = penalized[i];
        }
        // Every earlier place where the last n - 1 tokens occur disables the
        // token that followed them there.
        const int64_t n = ngram_size_;
        if (n > 0 && length >= n) {
            // With n = 3 and tokens 5 6 7 5 6, the tail 5 6 matches at start 0 and disables 7.
            // With n = 1 the tail is empty and matches everywhere, so every token used so far is
            // disabled.
            const int32_t* tail = tokens + length - (n - 1);
            for (int64_t start = 0; start + n <= length; ++start)
                if (std::equal(tail, tokens + length, tokens + start)) logits[tokens[start + n - 1]] = disabled;
        }
    }
    if (disabled_unk_ >= 0) logits[disabled_unk_] = disabled;
}

}  // namespace nllb
