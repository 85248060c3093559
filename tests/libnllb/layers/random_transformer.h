// A small Transformer with deterministic random weights, float32 or quantized
// per row to int8 as the model converter does, for testing the layers without
// a model file.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "model/weights.h"

namespace nllb::test {

// d_model must stay a multiple of num_heads when a test changes the shape; the defaults give 16 /
// 4 = 4 columns per head.
struct RandomTransformerShape {
    int64_t d_model = 16;
    int64_t num_heads = 4;
    int64_t ffn_dim = 24;
    int64_t vocab_size = 37;
    int64_t max_positions = 20;
    int encoder_layers = 2;
    int decoder_layers = 2;
};

// The weight structs hold plain pointers into the deques, so this object must outlive whatever
// uses weights(). One generator feeds all the values in construction order, so the same seed and
// shape repeat the same model, while adding or reordering a draw changes everything drawn after
// it.
class RandomTransformer {
public:
    RandomTransformer(const RandomTransformerShape& shape, ComputeType compute_type, uint32_t seed)
        : generator_(seed), compute_type_(compute_type) {
        TransformerConfig& config = weights_.config;
        config.d_model = shape.d_model;
        config.num_heads = shape.num_heads;
        config.ffn_dim = shape.ffn_dim;
        config.vocab_size = shape.vocab_size;
        config.max_positions = shape.max_positions;
        config.encoder_embedding_scale = std::sqrt(static_cast<float>(shape.d_model));
        config.decoder_embedding_scale = config.encoder_embedding_scale;
        config.compute_type = compute_type;

        const int64_t d = shape.d_model;
        // Both embeddings and the output projection share one matrix without a bias, as tied
        // weights. The assignments copy pointers, not values, so the rows exist once.
        weights_.decoder_embeddings = matrix(shape.vocab_size, d, false);
        weights_.encoder_embeddings = weights_.decoder_embeddings;
        weights_.projection = weights_.decoder_embeddings;
        weights_.encoder_positions = values(shape.max_positions * d, 1.0f);
        weights_.decoder_positions = weights_.encoder_positions;
        for (int i = 0; i < shape.encoder_layers; ++i) {
            EncoderLayerWeights layer;
            layer.self_attention_norm = norm(d);
            // The queries, keys and values come from one fused matrix, hence 3 * d output rows.
            // The decoder's cross-attention splits this into d rows for the query and 2 * d for
            // key and value, since those read different inputs.
            layer.self_attention_qkv = matrix(3 * d, d, true);
            layer.self_attention_out = matrix(d, d, true);
            layer.ffn_norm = norm(d);
            layer.ffn_in = matrix(shape.ffn_dim, d, true);
            layer.ffn_out = matrix(d, shape.ffn_dim, true);
            weights_.encoder_layers.push_back(layer);
        }
        weights_.encoder_norm = norm(d);
        for (int i = 0; i < shape.decoder_layers; ++i) {
            DecoderLayerWeights layer;
            layer.self_attention_norm = norm(d);
            layer.self_attention_qkv = matrix(3 * d, d, true);
            layer.self_attention_out = matrix(d, d, true);
            layer.cross_attention_norm = norm(d);
            layer.cross_attention_query = matrix(d, d, true);
            layer.cross_attention_key_value = matrix(2 * d, d, true);
            layer.cross_attention_out = matrix(d, d, true);
            layer.ffn_norm = norm(d);
            layer.ffn_in = matrix(shape.ffn_dim, d, true);
            layer.ffn_out = matrix(d, shape.ffn_dim, true);
            weights_.decoder_layers.push_back(layer);
        }
        weights_.decoder_norm = norm(d);
    }

    const TransformerWeights& weights() const { return weights_; }
    TransformerWeights& weights() { return weights_; }

private:
    // Draws count values evenly from center - spread up to center + spread and returns a pointer
    // into storage kept by floats_. The vector must not be resized later, or the pointer would
    // dangle.
    const float* values(int64_t count, float spread, float center = 0.0f) {
        std::uniform_real_distribution<float> distribution(center - spread, center + spread);
        std::vector<float>& storage = floats_.emplace_back(static_cast<size_t>(count));
        for (float& value : storage) value = distribution(generator_);
        return storage.data();
    }

    // A braced list is evaluated left to right, so the values around 1 (0.8 to 1.2) are always
    // drawn before those around 0 (-0.1 to 0.1). Ordinary function arguments would not guarantee
    // that order.
    LayerNormWeights norm(int64_t d) { return {values(d, 0.2f, 1.0f), values(d, 0.1f)}; }

    // The floats and the bias are drawn before the compute type is looked at, so a float32 and an
    // int8 model with the same seed and shape start from identical weights. Quantization itself
    // draws nothing.
    LinearWeights matrix(int64_t rows, int64_t columns, bool with_bias) {
        LinearWeights linear;
        linear.out_features = rows;
        linear.in_features = columns;
        // The range shrinks with the width so that sums over a row do not grow with the number of
        // columns; 16 columns give values within 0.25 of zero.
        const float spread = 1.0f / std::sqrt(static_cast<float>(columns));
        const float* w = values(rows * columns, spread);
        if (with_bias) linear.bias = values(rows, 0.1f);
        if (compute_type_ == ComputeType::float32) {
            linear.f32 = w;
            return linear;
        }
        // Per-row quantization: scale = 127 / max|row|, q = round(w · scale).
        std::vector<int8_t>& q = int8s_.emplace_back(static_cast<size_t>(rows * columns));
        // The scales go into the same deque as w, which is still read below. This works because
        // appending to a deque does not move its existing elements.
        std::vector<float>& scales = floats_.emplace_back(static_cast<size_t>(rows));
        for (int64_t r = 0; r < rows; ++r) {
            float amax = 0.0f;
            for (int64_t c = 0; c < columns; ++c) amax = std::max(amax, std::fabs(w[r * columns + c]));
            // An all-zero row gets scale 1 instead of a division by zero, and its entries quantize
            // to 0. Otherwise the largest magnitude maps to 127: with amax 0.25 the scale is 508,
            // and a weight of 0.1 becomes 50.8, rounded to 51. Results stay within -127 to 127, so
            // the cast to int8 does not overflow.
            scales[r] = 127.0f / (amax == 0.0f ? 127.0f : amax);
            for (int64_t c = 0; c < columns; ++c)
                q[r * columns + c] = static_cast<int8_t>(std::nearbyint(w[r * columns + c] * scales[r]));
        }
        std::vector<int32_t>& sums = int32s_.emplace_back(static_cast<size_t>(rows));
        // The sums are taken from the quantized values, so this must follow the loop that fills q.
        // Code that changes q afterwards has to recompute them.
        kernels::row_sums_s8(q.data(), rows, columns, sums.data());
        linear.s8 = q.data();
        linear.scale = scales.data();
        linear.row_sums = sums.data();
        return linear;
    }

    std::mt19937 generator_;
    ComputeType compute_type_;
    std::deque<std::vector<float>> floats_;  // a deque keeps the data of earlier entries in place
    std::deque<std::vector<int8_t>> int8s_;
    std::deque<std::vector<int32_t>> int32s_;
    // Only descriptions and pointers live here; the numbers themselves belong to the deques above.
    TransformerWeights weights_;
};

}  // namespace nllb::test
