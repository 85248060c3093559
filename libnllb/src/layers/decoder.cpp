#include "layers/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "error.h"
#include "layers/attention.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/linear.h"
#include "layers/weight_checks.h"

namespace nllb {

void DecoderState::add_slots(int64_t slots) {
    const int64_t total = slots_ + slots;
    const int64_t stride = max_steps_ * d_model_;
    const auto grown = [&](std::unique_ptr<float[]>& block) {
        auto bigger = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(total * stride));
        // Only the steps written so far hold anything.
        for (int64_t slot = 0; slot < slots_ && step_ > 0; ++slot)
            std::memcpy(bigger.get() + slot * stride, block.get() + slot * stride,
                        static_cast<size_t>(step_ * d_model_) * sizeof(float));
        block = std::move(bigger);
    };
    for (LayerCache& layer : layers_) {
        grown(layer.self_keys);
        grown(layer.self_values);
    }
    for (int64_t slot = total - 1; slot >= slots_; --slot) free_slots_.push_back(slot);
    slots_ = total;
}

void DecoderState::reorder(const std::vector<int64_t>& origins) {
    const int64_t old_rows = rows();
    for (int64_t origin : origins)
        if (origin < 0 || origin >= old_rows) throw Error("hypothesis reordered from no row");

    Workspace& w = workspace_;
    w.uses.assign(static_cast<size_t>(old_rows), 0);
    for (int64_t origin : origins) ++w.uses[static_cast<size_t>(origin)];
    int64_t copies = 0;
    for (int64_t row = 0; row < old_rows; ++row) {
        const int64_t uses = w.uses[static_cast<size_t>(row)];
        if (uses == 0) free_slots_.push_back(row_slots_[static_cast<size_t>(row)]);
        copies += std::max<int64_t>(uses - 1, 0);
    }
    const auto free_count = static_cast<int64_t>(free_slots_.size());
    if (copies > free_count) add_slots(copies - free_count);

    // The last use of an origin keeps its slot; earlier uses copy it into a
    // free one, which only duplicated hypotheses need.
    const int64_t stride = max_steps_ * d_model_;
    const auto written = static_cast<size_t>(step_ * d_model_) * sizeof(float);
    w.new_slots.clear();
    w.new_sentences.clear();
    for (int64_t origin : origins) {
        const auto o = static_cast<size_t>(origin);
        int64_t slot = row_slots_[o];
        if (--w.uses[o] != 0) {
            const int64_t from = slot;
            slot = free_slots_.back();
            free_slots_.pop_back();
            for (LayerCache& layer : layers_) {
                std::memcpy(layer.self_keys.get() + slot * stride, layer.self_keys.get() + from * stride,
                            written);
                std::memcpy(layer.self_values.get() + slot * stride,
                            layer.self_values.get() + from * stride, written);
            }
        }
        w.new_slots.push_back(slot);
        w.new_sentences.push_back(row_sentences_[o]);
    }
    row_slots_.swap(w.new_slots);
    row_sentences_.swap(w.new_sentences);
}

Decoder::Decoder(const TransformerWeights& weights) : weights_(weights) {
    check_weights(weights);
}

DecoderState Decoder::start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences,
                            DecoderLimits limits) const {
    const TransformerConfig& config = weights_.config;
    const int64_t d = config.d_model;
    if (encoded.d_model != d) throw Error("encoder output of another model");
    for (int64_t sentence : row_sentences)
        if (sentence < 0 || sentence >= encoded.sentences()) throw Error("row of no sentence");
    if (limits.max_rows < 0 || limits.max_steps < 0) throw Error("negative decoding limits");

    DecoderState state;
    const auto rows = static_cast<int64_t>(row_sentences.size());
    const int64_t max_rows = std::max(limits.max_rows, rows);
    // Step s reads position row s, so the table bounds the steps (note 8.1).
    state.d_model_ = d;
    state.max_steps_ = limits.max_steps > 0 ? std::min(limits.max_steps, config.max_positions)
                                            : config.max_positions;
    state.row_sentences_ = std::move(row_sentences);
    state.sentence_offsets_ = encoded.offsets;
    state.row_slots_.reserve(static_cast<size_t>(max_rows));
    for (int64_t row = 0; row < rows; ++row) state.row_slots_.push_back(row);

    const int64_t memory_rows = encoded.offsets.back();
    state.layers_.resize(weights_.decoder_layers.size());
    for (size_t l = 0; l < weights_.decoder_layers.size(); ++l) {
        DecoderState::LayerCache& cache = state.layers_[l];
        cache.cross_keys_values.resize(static_cast<size_t>(memory_rows * 2 * d));
        linear(weights_.decoder_layers[l].cross_attention_key_value, encoded.memory.data(),
               memory_rows, cache.cross_keys_values.data(), config.round_activations);
    }
    state.free_slots_.reserve(static_cast<size_t>(max_rows));
    state.add_slots(max_rows);
    // add_slots lists every slot as free; the first ones belong to the rows.
    state.free_slots_.resize(static_cast<size_t>(max_rows - rows));

    // Size every buffer of a step for the largest row count now.
    DecoderState::Workspace& w = state.workspace_;
    int64_t longest_source = 0;
    for (int64_t s = 0; s < encoded.sentences(); ++s)
        longest_source = std::max(longest_source, encoded.length(s));
    at_least(w.x, max_rows * d);
    at_least(w.normed, max_rows * d);
    at_least(w.qkv, max_rows * 3 * d);
    at_least(w.context, max_rows * d);
    at_least(w.projected, max_rows * d);
    at_least(w.probabilities, std::max(state.max_steps_, longest_source));
    at_least(w.positions, max_rows);
    at_least(w.linear.quantized, max_rows * std::max(d, config.ffn_dim));
    at_least(w.linear.inverse_scales, max_rows);
    at_least(w.feed_forward.normed, max_rows * d);
    at_least(w.feed_forward.hidden, max_rows * config.ffn_dim);
    at_least(w.feed_forward.projected, max_rows * d);
    at_least(w.feed_forward.linear.quantized, max_rows * std::max(d, config.ffn_dim));
    at_least(w.feed_forward.linear.inverse_scales, max_rows);
    w.uses.reserve(static_cast<size_t>(max_rows));
    w.new_slots.reserve(static_cast<size_t>(max_rows));
    w.new_sentences.reserve(static_cast<size_t>(max_rows));
    return state;
}

void Decoder::step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits) const {
    const TransformerConfig& config = weights_.config;
    const int64_t d = config.d_model;
    const int64_t rows = state.rows();
    if (static_cast<int64_t>(tokens.size()) != rows) throw Error("one token per row expected");
    if (state.step_ >= state.max_steps_) throw Error("decoding past the planned number of steps");
    const float epsilon = config.layer_norm_epsilon;
    const bool round = config.round_activations;
    DecoderState::Workspace& w = state.workspace_;

    float* x = at_least(w.x, rows * d);
    float* normed = at_least(w.normed, rows * d);
    float* qkv = at_least(w.qkv, rows * 3 * d);
    float* context = at_least(w.context, rows * d);
    float* projected = at_least(w.projected, rows * d);
    const int64_t keys = state.step_ + 1;
    int64_t* positions = at_least(w.positions, rows);
    std::fill(positions, positions + rows, state.step_);

    const EmbeddingTable embeddings{&weights_.decoder_embeddings, config.decoder_embedding_scale,
                                    weights_.decoder_positions, config.max_positions};
    embed(embeddings, tokens.data(), positions, rows, x);

    const int64_t stride = state.max_steps_ * d;
    for (size_t l = 0; l < weights_.decoder_layers.size(); ++l) {
        const DecoderLayerWeights& layer = weights_.decoder_layers[l];
        DecoderState::LayerCache& cache = state.layers_[l];

        // Self-attention over steps 0..step of the row's own hypothesis.
        layer_norm(layer.self_attention_norm, x, rows, d, epsilon, normed);
        linear(layer.self_attention_qkv, normed, rows, qkv, round, w.linear);
        for (int64_t r = 0; r < rows; ++r) {
            const float* row = qkv + r * 3 * d;
            const int64_t slot = state.row_slots_[static_cast<size_t>(r)];
            float* row_keys = cache.self_keys.get() + slot * stride;
            float* row_values = cache.self_values.get() + slot * stride;
            std::copy(row + d, row + 2 * d, row_keys + state.step_ * d);
            std::copy(row + 2 * d, row + 3 * d, row_values + state.step_ * d);
            attend(row, 3 * d, 1, row_keys, row_values, d, keys, config.num_heads, d,
                   context + r * d, at_least(w.probabilities, keys));
        }
        linear(layer.self_attention_out, context, rows, projected, round, w.linear);
        add_residual(x, projected, rows * d);

        // Cross-attention over the real tokens of the row's source sentence.
        layer_norm(layer.cross_attention_norm, x, rows, d, epsilon, normed);
        linear(layer.cross_attention_query, normed, rows, qkv, round, w.linear);
        for (int64_t r = 0; r < rows; ++r) {
            const auto sentence = static_cast<size_t>(state.row_sentences_[static_cast<size_t>(r)]);
            const int64_t first = state.sentence_offsets_[sentence];
            const int64_t length = state.sentence_offsets_[sentence + 1] - first;
            const float* memory = cache.cross_keys_values.data() + first * 2 * d;
            attend(qkv + r * d, d, 1, memory, memory + d, 2 * d, length, config.num_heads, d,
                   context + r * d, at_least(w.probabilities, length));
        }
        linear(layer.cross_attention_out, context, rows, projected, round, w.linear);
        add_residual(x, projected, rows * d);

        feed_forward_block(layer.ffn_norm, layer.ffn_in, layer.ffn_out, config, x, rows,
                           w.feed_forward);
    }
    ++state.step_;

    layer_norm(weights_.decoder_norm, x, rows, d, epsilon, normed);
    linear(weights_.projection, normed, rows, logits, round, w.linear);
}

}  // namespace nllb
