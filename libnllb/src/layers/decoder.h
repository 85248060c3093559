// The decoder stack, one token per hypothesis per step, with its caches.
#pragma once

#include <cstdint>
#include <vector>

#include "layers/encoder.h"
#include "layers/scratch.h"
#include "memory/large_array.h"
#include "model/weights.h"

namespace nllb {

// What a decoding call will need at most, so that the state can set its memory
// aside once instead of growing it during the steps.
struct DecoderLimits {
    int64_t max_rows = 0;   // rows alive at once; 0 = the rows given to start
    int64_t max_steps = 0;  // steps to run; 0 = the model's position table
};

// Where one decoding step's alignment attention went in a row's source
// (positions of [language, pieces..., </s>]), the first position on ties.
struct SourceAlignment {
    int32_t position = 0;  // over the whole source
    int32_t content = -1;  // over the pieces alone: the language token and </s>
                           // left out; -1 for a source without pieces
};

// Everything the decoder remembers between steps for a set of hypotheses
// ("rows"), each belonging to one sentence of an encoded batch.
class DecoderState {
public:
    int64_t rows() const { return static_cast<int64_t>(row_sentences_.size()); }
    int64_t step() const { return step_; }
    const std::vector<int64_t>& row_sentences() const { return row_sentences_; }

    // New row i continues the hypothesis of current row origins[i]; rows may be
    // duplicated or dropped (beam search reorders by beam origin). Within the
    // limits given to start it allocates nothing.
    void reorder(const std::vector<int64_t>& origins);

private:
    friend class Decoder;

    // Makes room for `rows` rows per step in the caches (more than planned).
    void grow_capacity(int64_t rows);

    // Sets sentence_runs_ from row_sentences_, after every change to it.
    void find_sentence_runs();

    // Where layer l's self-attention keys (and, one block further, values)
    // of step 0 start in self_cache_; step s is step_stride() further.
    float* self_keys(size_t layer) const { return self_cache_.get() + 2 * layer * capacity_ * d_model_; }
    float* self_values(size_t layer) const { return self_keys(layer) + capacity_ * d_model_; }
    int64_t step_stride() const { return static_cast<int64_t>(2 * layers_.size()) * capacity_ * d_model_; }

    struct LayerCache {
        // Cross-attention keys and values of the encoder output, [rows of the
        // packed batch, 2 * d_model] (k then v), computed once per source.
        std::vector<float> cross_keys_values;
    };

    // Buffers of one step, sized once for the largest number of rows.
    struct Workspace {
        std::vector<float> x;
        std::vector<float> normed;
        std::vector<float> qkv;
        std::vector<float> context;
        std::vector<float> projected;
        std::vector<float> probabilities;  // attention scores, [rows, heads, keys]
        std::vector<float> alignment;      // alignment attention, per row
        std::vector<int64_t> positions;
        std::vector<int64_t> key_offsets;  // [capacity, max_steps]: where each row's keys are
        LinearScratch linear;
        FeedForwardScratch feed_forward;
        // reorder's
        std::vector<int32_t> new_history;
        std::vector<int64_t> new_sentences;
    };

    int64_t d_model_ = 0;
    int64_t step_ = 0;
    int64_t max_steps_ = 0;
    int64_t capacity_ = 0;  // rows per step the caches hold
    int64_t longest_source_ = 0;
    std::vector<int64_t> row_sentences_;
    // Where each run of consecutive rows of one sentence (a beam) starts,
    // then the row count.
    std::vector<int64_t> sentence_runs_;
    // [capacity, max_steps]: history_[r * max_steps + t] is the row that wrote
    // step t of row r's hypothesis.
    std::vector<int32_t> history_;
    std::vector<int64_t> sentence_offsets_;
    std::vector<LayerCache> layers_;
    // Self-attention keys and values of every layer,
    // [max_steps, layers, keys | values, capacity, d_model]: at step s, row r
    // writes entry (s, r) and never moves it. A hypothesis finds its earlier
    // entries through history_, so reordering rows copies no keys or values.
    // Steps are outermost so that the memory touched grows with the steps
    // taken, not with the step limit times the layers.
    LargeArray<float> self_cache_;
    Workspace workspace_;
};

class Decoder {
public:
    explicit Decoder(const TransformerWeights& weights);

    // Starts one row per entry of row_sentences (a sentence index of encoded),
    // computing the cross-attention keys and values of every layer.
    DecoderState start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences,
                       DecoderLimits limits = {}) const;

    // Feeds tokens[row] at position state.step() (docs/model-format.md,
    // Embeddings and positions: the start token uses row 0) and writes
    // logits[rows, vocab_size]; advances the state by one step. With
    // alignments, also writes alignments[row], where the row's alignment
    // attention went (the config's alignment layer, mean of its heads).
    // Throws nllb::Error past the state's step limit.
    void step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits,
              SourceAlignment* alignments = nullptr) const;

private:
    const TransformerWeights& weights_;
};

}  // namespace nllb
