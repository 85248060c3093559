// The decoder stack, one token per hypothesis per step, with its caches.
#pragma once

#include <cstdint>
#include <vector>

#include "layers/encoder.h"
#include "model/weights.h"

namespace nllb {

// Everything the decoder remembers between steps for a set of hypotheses
// ("rows"), each belonging to one sentence of an encoded batch.
class DecoderState {
public:
    int64_t rows() const { return static_cast<int64_t>(row_sentences_.size()); }
    int64_t step() const { return step_; }
    const std::vector<int64_t>& row_sentences() const { return row_sentences_; }

    // New row i continues the hypothesis of current row origins[i]; rows may be
    // duplicated or dropped (beam search reorders by beam origin).
    void reorder(const std::vector<int64_t>& origins);

private:
    friend class Decoder;

    struct LayerCache {
        // Self-attention keys and values of every step so far, one buffer per
        // row ([steps, d_model], appended to in place), so that reordering
        // moves buffers and copies only those of duplicated hypotheses.
        std::vector<std::vector<float>> self_keys;
        std::vector<std::vector<float>> self_values;
        // Cross-attention keys and values of the encoder output, [rows of the
        // packed batch, 2 * d_model] (k then v), computed once per source.
        std::vector<float> cross_keys_values;
    };

    int64_t step_ = 0;
    std::vector<int64_t> row_sentences_;
    std::vector<int64_t> sentence_offsets_;
    std::vector<LayerCache> layers_;
};

class Decoder {
public:
    explicit Decoder(const TransformerWeights& weights);

    // Starts one row per entry of row_sentences (a sentence index of encoded),
    // computing the cross-attention keys and values of every layer.
    DecoderState start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences) const;

    // Feeds tokens[row] at position state.step() (note 8.1: the start token uses
    // row 0) and writes logits[rows, vocab_size]; advances the state by one step.
    void step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits) const;

private:
    const TransformerWeights& weights_;
};

}  // namespace nllb
