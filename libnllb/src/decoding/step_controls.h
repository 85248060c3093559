// The decoding controls that edit a step's logits before the log-softmax:
// repetition penalty, no-repeat n-grams and the disabled unknown token, in the
// reference engine's order (each is described with SearchOptions, decoding/search.h).
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/search.h"

namespace nllb {

class StepControls {
public:
    // Sets aside room for max_rows rows whose hypotheses reach max_length
    // tokens, so that the steps allocate nothing.
    StepControls(const SearchOptions& options, int32_t unk_id, int64_t max_rows, int64_t max_length);

    // Whether any control is on; when none is, rows are left as they are.
    bool active() const { return active_; }
    // Whether the controls read the hypotheses' tokens (set_row is needed).
    bool read_history() const { return read_history_; }

    // Row r's hypothesis so far (target prefix included, start token not):
    // tokens[0, length), valid until the step's logits are edited.
    void set_row(int64_t row, const int32_t* tokens, int64_t length);

    // Edits row r's raw logits (vocab values). Rows may be edited side by side.
    void apply(int64_t row, float* logits) const;

private:
    struct History {
        const int32_t* tokens = nullptr;
        int64_t length = 0;
    };

    float repetition_penalty_ = 1.0f;
    int64_t ngram_size_ = 0;
    int32_t disabled_unk_ = -1;  // -1: the unknown token stays allowed
    bool active_ = false;
    bool read_history_ = false;
    int64_t max_length_ = 0;
    std::vector<History> histories_;
    // Per row, the penalized logits of its tokens: all are read before any is
    // written, so a token present twice is penalized once.
    mutable std::vector<float> penalized_;
};

}  // namespace nllb
