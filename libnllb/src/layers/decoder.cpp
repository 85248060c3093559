#include "layers/decoder.h"

#include <cstddef>
#include <utility>

#include "error.h"
#include "layers/attention.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/linear.h"

namespace nllb {

void DecoderState::reorder(const std::vector<int64_t>& origins) {
    const int64_t old_rows = rows();
    const auto new_rows = static_cast<int64_t>(origins.size());
    for (int64_t origin : origins)
        if (origin < 0 || origin >= old_rows) throw Error("hypothesis reordered from no row");

    std::vector<int64_t> sentences;
    sentences.reserve(origins.size());
    for (int64_t origin : origins) sentences.push_back(row_sentences_[static_cast<size_t>(origin)]);

    const int64_t d = d_model_;
    auto gather = [&](const std::vector<float>& cache) {
        std::vector<float> result(static_cast<size_t>(step_ * new_rows * d));
        for (int64_t t = 0; t < step_; ++t)
            for (int64_t r = 0; r < new_rows; ++r) {
                const float* from = cache.data() + (t * old_rows + origins[static_cast<size_t>(r)]) * d;
                std::copy(from, from + d, result.data() + (t * new_rows + r) * d);
            }
        return result;
    };
    for (LayerCache& layer : layers_) {
        layer.self_keys = gather(layer.self_keys);
        layer.self_values = gather(layer.self_values);
    }
    row_sentences_ = std::move(sentences);
}

Decoder::Decoder(const TransformerWeights& weights) : weights_(weights) {
    check_config(weights.config);
}

DecoderState Decoder::start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences) const {
    const TransformerConfig& config = weights_.config;
    if (encoded.d_model != config.d_model) throw Error("encoder output of another model");
    for (int64_t sentence : row_sentences)
        if (sentence < 0 || sentence >= encoded.sentences()) throw Error("row of no sentence");

    DecoderState state;
    state.d_model_ = config.d_model;
    state.row_sentences_ = std::move(row_sentences);
    state.sentence_offsets_ = encoded.offsets;
    const int64_t memory_rows = encoded.offsets.back();
    for (const DecoderLayerWeights& layer : weights_.decoder_layers) {
        DecoderState::LayerCache cache;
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
            cache.self_keys.insert(cache.self_keys.end(), row + d, row + 2 * d);
            cache.self_values.insert(cache.self_values.end(), row + 2 * d, row + 3 * d);
        }
        for (int64_t r = 0; r < rows; ++r)
            attend(qkv.data() + r * 3 * d, 3 * d, 1, cache.self_keys.data() + r * d,
                   cache.self_values.data() + r * d, rows * d, keys, config.num_heads, d,
                   context.data() + r * d);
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
