// The decoder stack, one token per hypothesis per step, with its caches.
#pragma once

#include <cstdint>
#include <unordered_map>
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
// ("rows"), each belonging to one sentence. Sentences may join at any step
// boundary (Decoder::join) and leave when their rows are dropped, so rows of
// different sentences may be at different steps of their own: each row has its
// own position, its own self-attention length and its own source.
class DecoderState {
public:
    int64_t rows() const { return static_cast<int64_t>(row_sentences_.size()); }
    // Steps the state has taken, whatever joined when.
    int64_t step() const { return tick_; }
    // Row r's own step: the position its next token is fed at.
    int64_t row_step(int64_t row) const { return row_steps_[static_cast<size_t>(row)]; }
    const std::vector<int64_t>& row_sentences() const { return row_sentences_; }
    // Steps of every row the self-attention cache has touched memory for: the
    // most steps the live hypotheses ever spanned at once, not the steps taken.
    int64_t cache_steps_touched() const { return slots_touched_; }

    // New row i continues the hypothesis of current row origins[i]; rows may be
    // duplicated or dropped (beam search reorders by beam origin). Within the
    // limits given to start it allocates nothing.
    void reorder(const std::vector<int64_t>& origins);

private:
    friend class Decoder;

    // Makes room for `rows` rows per step in the caches (more than planned).
    void grow_capacity(int64_t rows);

    // Sizes every buffer of a step for max_rows rows and sources of up to
    // longest_source_ tokens.
    void reserve_workspace(const TransformerConfig& config, int64_t max_rows);

    // Sets sentence_runs_ from row_sentences_, after every change to it.
    void find_sentence_runs();

    // The self-attention cache has max_steps_ slots of one step of every row
    // each. The step taken at a tick gets the lowest free slot, and a slot is
    // free again once every live row started after its tick: a row is never
    // more than max_steps_ steps long, so a slot is always free, and the slots
    // in use (the memory touched) are as many as the longest live hypothesis
    // has steps, however long the decode runs.
    int64_t slot(int64_t tick) const { return tick_slots_[static_cast<size_t>(tick % max_steps_)]; }
    // Frees the slots of ticks no live row reads and takes one for tick_.
    void take_slot();
    // Where layer l's self-attention keys (and, one block further, values)
    // of slot 0 start in self_cache_; slot s is step_stride() further.
    float* self_keys(size_t layer) const { return self_cache_.get() + 2 * layer * capacity_ * d_model_; }
    float* self_values(size_t layer) const { return self_keys(layer) + capacity_ * d_model_; }
    int64_t step_stride() const { return static_cast<int64_t>(2 * layers_) * capacity_ * d_model_; }

    // The cross-attention keys and values of the sentences encoded together
    // (one start or one join), [rows of the packed batch, 2 * d_model] (k then
    // v) per layer, computed once; released once none of its sentences has a
    // row left.
    struct SourceBlock {
        std::vector<std::vector<float>> layer_keys_values;
    };
    // One sentence's source: rows [first, first + length) of a block.
    struct SentenceSource {
        size_t block = 0;
        int64_t first = 0;
        int64_t length = 0;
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
        std::vector<SentenceSource> row_sources;
        LinearScratch linear;
        FeedForwardScratch feed_forward;
        // reorder's
        std::vector<int32_t> new_history;
        std::vector<int64_t> new_sentences;
        std::vector<int64_t> new_steps;
    };

    int64_t d_model_ = 0;
    size_t layers_ = 0;
    int64_t tick_ = 0;
    int64_t max_steps_ = 0;
    int64_t capacity_ = 0;  // rows per step the caches hold
    int64_t longest_source_ = 0;
    std::vector<int64_t> row_sentences_;
    std::vector<int64_t> row_steps_;
    // Where each run of consecutive rows of one sentence (a beam) starts,
    // then the row count.
    std::vector<int64_t> sentence_runs_;
    // [capacity, max_steps]: history_[r * max_steps + t] is the row that wrote
    // step t of row r's hypothesis.
    std::vector<int32_t> history_;
    // tick_slots_[t % max_steps_]: the slot of tick t, for the ticks from
    // oldest_held_tick_ on; slot_free_[s]: whether slot s holds no live tick.
    std::vector<int32_t> tick_slots_;
    std::vector<uint8_t> slot_free_;
    int64_t oldest_held_tick_ = 0;
    int64_t slots_touched_ = 0;  // one past the highest slot ever taken
    int64_t slot_tick_ = -1;     // the tick the last slot was taken for
    // Sentence ids are handed out in order, from 0, by start and join.
    int64_t next_sentence_ = 0;
    std::unordered_map<int64_t, SentenceSource> sources_;
    std::vector<SourceBlock> blocks_;
    // Self-attention keys and values of every layer,
    // [max_steps, layers, keys | values, capacity, d_model]: at tick t, row r
    // writes entry (slot(t), r) and never moves it. A hypothesis finds its
    // earlier entries through history_, so reordering rows copies no keys or
    // values. Slots are outermost so that the memory touched grows with the
    // slots in use, not with the step limit times the layers.
    LargeArray<float> self_cache_;
    Workspace workspace_;
};

class Decoder {
public:
    explicit Decoder(const TransformerWeights& weights);

    // Starts one row per entry of row_sentences (a sentence index of encoded,
    // which is also its id in the state), computing the cross-attention keys
    // and values of every layer. limits.max_steps bounds every row's own steps
    // (0: the model's position table), whenever it joined.
    DecoderState start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences,
                       DecoderLimits limits = {}) const;

    // Adds the sentences of encoded between two steps: they get the state's
    // next ids (the first is returned, the others follow in order), and one
    // row per entry of row_sentences (a sentence index of encoded) is appended
    // after the current rows, at its own step 0. The rows already there go on
    // exactly as if nothing had joined, and the new ones decode exactly as
    // they would alone. Releases the sources of sentences no row holds any
    // more; may allocate.
    int64_t join(DecoderState& state, const EncodedBatch& encoded,
                 const std::vector<int64_t>& row_sentences) const;

    // Feeds tokens[row] at the row's own step, state.row_step(row)
    // (docs/model-format.md, Embeddings and positions: the start token uses
    // row 0) and writes
    // logits[rows, vocab_size]; advances the state by one step. With
    // alignments, also writes alignments[row], where the row's alignment
    // attention went (the config's alignment layer, mean of its heads).
    // Throws nllb::Error when a row would pass the state's step limit.
    void step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits,
              SourceAlignment* alignments = nullptr) const;

private:
    // Computes the cross-attention keys and values of encoded as a new block
    // and gives its sentences the state's next ids; returns the first.
    int64_t add_sources(DecoderState& state, const EncodedBatch& encoded) const;

    const TransformerWeights& weights_;
};

}  // namespace nllb
