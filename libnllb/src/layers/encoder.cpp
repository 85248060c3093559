/*
 * Runs a batch of sentences through the encoder in one pass. The sources are flattened into one
 * list of ids with offsets marking where each sentence starts, embedded into x, then updated in
 * place by each layer in turn, and normalized into the result. Norms, linear layers and
 * feed-forward blocks treat all rows alike, so they run over the whole batch; attention alone
 * needs the offsets.
 */
#include "layers/encoder.h"

#include "error.h"
#include "layers/attention.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/linear.h"
#include "layers/weight_checks.h"

namespace nllb {

namespace {

// Both blocks read a normalized copy and add their result to x, so x itself carries the
// unnormalized sum from layer to layer.
void encoder_layer(const EncoderLayerWeights& layer, const TransformerConfig& config,
                   const std::vector<int64_t>& offsets, std::vector<float>& x) {
    const int64_t d = config.d_model;
    const int64_t rows = offsets.back();
    std::vector<float> normed(static_cast<size_t>(rows * d));
    // Each row holds its query, key and value side by side, d floats apiece.
    std::vector<float> qkv(static_cast<size_t>(rows * 3 * d));
    std::vector<float> context(static_cast<size_t>(rows * d));
    std::vector<float> projected(static_cast<size_t>(rows * d));

    layer_norm(layer.self_attention_norm, x.data(), rows, d, config.layer_norm_epsilon,
               normed.data());
    linear(layer.self_attention_qkv, normed.data(), rows, qkv.data(), config.round_activations);
    // Attention stays within each sentence: its keys are its own rows only.
    for (size_t b = 0; b + 1 < offsets.size(); ++b) {
        const int64_t first = offsets[b];
        const int64_t length = offsets[b + 1] - first;
        // With d = 4 and offsets {0, 3, 5}, sentence 1 starts at float 3 · 12 = 36; its keys begin
        // 4 floats later, its values 8, and each row is 12 floats after the last.
        const float* base = qkv.data() + first * 3 * d;
        attend(base, 3 * d, length, base + d, base + 2 * d, 3 * d, length, config.num_heads, d,
               context.data() + first * d);
    }
    linear(layer.self_attention_out, context.data(), rows, projected.data(),
           config.round_activations);
    add_residual(x.data(), projected.data(), rows * d);
    feed_forward_block(layer.ffn_norm, layer.ffn_in, layer.ffn_out, config, x.data(), rows);
}

}  // namespace

EncodedBatch encode(const TransformerWeights& weights,
                    const std::vector<std::vector<int32_t>>& sources) {
    const TransformerConfig& config = weights.config;
    // Must come before any buffer is sized: the code below relies on the checked widths and
    // pointers.
    check_weights(weights);
    const int64_t d = config.d_model;

    EncodedBatch batch;
    batch.d_model = d;
    // The leading 0 gives one more offset than sentences: sources of 3 and 2 tokens yield {0, 3,
    // 5}, and an empty source repeats the previous offset.
    batch.offsets.push_back(0);
    std::vector<int32_t> ids;
    std::vector<int64_t> positions;
    for (const auto& source : sources) {
        for (size_t t = 0; t < source.size(); ++t) {
            ids.push_back(source[t]);
            positions.push_back(static_cast<int64_t>(t));
        }
        batch.offsets.push_back(static_cast<int64_t>(ids.size()));
    }
    const int64_t rows = batch.offsets.back();

    std::vector<float> x(static_cast<size_t>(rows * d));
    const EmbeddingTable embeddings{&weights.encoder_embeddings, config.encoder_embedding_scale,
                                    weights.encoder_positions, config.max_positions};
    embed(embeddings, ids.data(), positions.data(), rows, x.data());
    for (const EncoderLayerWeights& layer : weights.encoder_layers)
        encoder_layer(layer, config, batch.offsets, x);

    // The layers leave x unnormalized, so this last norm is what makes it ready for use as memory.
    batch.memory.resize(x.size());
    layer_norm(weights.encoder_norm, x.data(), rows, d, config.layer_norm_epsilon,
               batch.memory.data());
    return batch;
}

}  // namespace nllb
