#include "layers/decoder.h"

#include <cstddef>
#include <utility>

#include "error.h"
#include "layers/attention.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/linear.h"
#include "layers/weight_checks.h"

namespace nllb {

void DecoderState::reorder(const std::vector<int64_t>& origins) {
    const int64_t old_rows = rows();
    for (int64_t origin : origins)
        if (origin < 0 || origin >= old_rows) throw Error("hypothesis reordered from no row");

    std::vector<int64_t> sentences;
    sentences.reserve(origins.size());
    for (int64_t origin : origins) sentences.push_back(row_sentences_[static_cast<size_t>(origin)]);

    // The last use of an origin takes its buffers; earlier uses copy them.
    std::vector<int64_t> uses(static_cast<size_t>(old_rows), 0);
    for (int64_t origin : origins) ++uses[static_cast<size_t>(origin)];
    auto reordered = [&](std::vector<std::vector<float>>& buffers) {
        std::vector<int64_t> remaining = uses;
        std::vector<std::vector<float>> result;
        result.reserve(origins.size());
        for (int64_t origin : origins) {
            const auto o = static_cast<size_t>(origin);
            if (--remaining[o] == 0)
                result.push_back(std::move(buffers[o]));
            else
                result.push_back(buffers[o]);
        }
        return result;
    };
    for (LayerCache& layer : layers_) {
        layer.self_keys = reordered(layer.self_keys);
        layer.self_values = reordered(layer.self_values);
    }
    row_sentences_ = std::move(sentences);
}

Decoder::Decoder(const TransformerWeights& weights) : weights_(weights) {
    check_weights(weights);
}

DecoderState Decoder::start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences) const {
    const TransformerConfig& config = weights_.config;
    if (encoded.d_model != config.d_model) throw Error("encoder output of another model");
    for (int64_t sentence : row_sentences)
        if (sentence < 0 || sentence >= encoded.sentences()) throw Error("row of no sentence");

    DecoderState state;
    state.row_sentences_ = std::move(row_sentences);
    state.sentence_offsets_ = encoded.offsets;
    const int64_t memory_rows = encoded.offsets.back();
    for (const DecoderLayerWeights& layer : weights_.decoder_layers) {
        DecoderState::LayerCache cache;
        cache.self_keys.resize(state.row_sentences_.size());
        cache.self_values.resize(state.row_sentences_.size());
        cache.cross_keys_values.resize(static_cast<size_t>(memory_rows * 2 * config.d_model));
        linear(layer.cross_attention_key_value, encoded.memory.data(), memory_rows,
               cache.cross_keys_values.data(), config.round_activations);
        state.layers_.push_back(std::move(cache));
    }
    return state;
}

void Decoder::step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits) const {
    const TransformerConfig& config = weights_.config;
    const int64_t d = config.d_model;
    const int64_t rows = state.rows();
    if (static_cast<int64_t>(tokens.size()) != rows) throw Error("one token per row expected");
    const float epsilon = config.layer_norm_epsilon;
    const bool round = config.round_activations;

    std::vector<float> x(static_cast<size_t>(rows * d));
    const std::vector<int64_t> positions(static_cast<size_t>(rows), state.step_);
    const EmbeddingTable embeddings{&weights_.decoder_embeddings, config.decoder_embedding_scale,
                                    weights_.decoder_positions, config.max_positions};
    embed(embeddings, tokens.data(), positions.data(), rows, x.data());

    std::vector<float> normed(static_cast<size_t>(rows * d));
    std::vector<float> qkv(static_cast<size_t>(rows * 3 * d));
    std::vector<float> context(static_cast<size_t>(rows * d));
    std::vector<float> projected(static_cast<size_t>(rows * d));
    const int64_t keys = state.step_ + 1;

    for (size_t l = 0; l < weights_.decoder_layers.size(); ++l) {
        const DecoderLayerWeights& layer = weights_.decoder_layers[l];
        DecoderState::LayerCache& cache = state.layers_[l];

        // Self-attention over steps 0..step of the row's own hypothesis.
        layer_norm(layer.self_attention_norm, x.data(), rows, d, epsilon, normed.data());
        linear(layer.self_attention_qkv, normed.data(), rows, qkv.data(), round);
        for (int64_t r = 0; r < rows; ++r) {
            const float* row = qkv.data() + r * 3 * d;
            std::vector<float>& row_keys = cache.self_keys[static_cast<size_t>(r)];
            std::vector<float>& row_values = cache.self_values[static_cast<size_t>(r)];
            row_keys.insert(row_keys.end(), row + d, row + 2 * d);
            row_values.insert(row_values.end(), row + 2 * d, row + 3 * d);
            attend(row, 3 * d, 1, row_keys.data(), row_values.data(), d, keys, config.num_heads, d,
                   context.data() + r * d);
        }
        linear(layer.self_attention_out, context.data(), rows, projected.data(), round);
        add_residual(x.data(), projected.data(), rows * d);

        // Cross-attention over the real tokens of the row's source sentence.
        layer_norm(layer.cross_attention_norm, x.data(), rows, d, epsilon, normed.data());
        linear(layer.cross_attention_query, normed.data(), rows, qkv.data(), round);
        for (int64_t r = 0; r < rows; ++r) {
            const auto sentence = static_cast<size_t>(state.row_sentences_[static_cast<size_t>(r)]);
            const int64_t first = state.sentence_offsets_[sentence];
            const int64_t length = state.sentence_offsets_[sentence + 1] - first;
            const float* memory = cache.cross_keys_values.data() + first * 2 * d;
            attend(qkv.data() + r * d, d, 1, memory, memory + d, 2 * d, length, config.num_heads,
                   d, context.data() + r * d);
        }
        linear(layer.cross_attention_out, context.data(), rows, projected.data(), round);
        add_residual(x.data(), projected.data(), rows * d);

        feed_forward_block(layer.ffn_norm, layer.ffn_in, layer.ffn_out, config, x.data(), rows);
    }
    ++state.step_;

    layer_norm(weights_.decoder_norm, x.data(), rows, d, epsilon, normed.data());
    linear(weights_.projection, normed.data(), rows, logits, round);
}

}  // namespace nllb
