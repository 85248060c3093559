/*
 * Compares a model's arrays with the sizes in its config and throws at the first mismatch, with a
 * message saying which part is wrong. The config's own numbers are checked first, because the
 * expected shapes are computed from them. It tests pointers and declared dimensions, not the
 * values in the arrays.
 */
#include "layers/weight_checks.h"

#include <algorithm>

#include <string>

#include "error.h"

namespace nllb {
namespace {

// A table of rows looked up one at a time.
void check_table(const LinearWeights& table, int64_t out, int64_t in, const char* name) {
    // Int8 rows count as weights only together with their scales, without which they cannot be
    // turned back into floats.
    const bool has_weights = table.f32 || (table.s8 && table.scale);
    if (!has_weights || table.out_features != out || table.in_features != in)
        throw Error(std::string("weights of ") + name + " do not have the model's shape");
}

// A matrix a GEMM multiplies by, which in int8 needs its row sums as well.
void check_linear(const LinearWeights& linear, int64_t out, int64_t in, const char* name) {
    check_table(linear, out, in, name);
    // Row sums are demanded only when int8 weights are present; a purely float32 matrix passes
    // without them.
    if (linear.s8 && !linear.row_sums) throw Error(std::string("weights of ") + name + " lack their row sums");
}

void check_norm(const LayerNormWeights& norm, const char* name) {
    if (!norm.gamma || !norm.beta) throw Error(std::string("layer norm ") + name + " is missing");
}

}  // namespace

void check_weights(const TransformerWeights& weights) {
    const TransformerConfig& config = weights.config;
    const int64_t d = config.d_model;
    const int64_t f = config.ffn_dim;
    // Both values are tested for being positive first, so the remainder never divides by zero. A
    // width of 1024 with 16 heads passes at 64 per head; 1000 leaves a remainder of 8 and throws.
    if (d <= 0 || config.num_heads <= 0 || d % config.num_heads != 0)
        throw Error("model width is not a multiple of its attention heads");
    if (f <= 0 || config.vocab_size <= 0 || config.max_positions <= 0)
        throw Error("model has no feed-forward width, vocabulary or positions");
    if (!weights.encoder_positions || !weights.decoder_positions)
        throw Error("model has no position encodings");

    check_table(weights.encoder_embeddings, config.vocab_size, d, "the source embeddings");
    check_table(weights.decoder_embeddings, config.vocab_size, d, "the target embeddings");
    // The projection yields one score per vocabulary entry, hence vocab_size outputs from d
    // inputs.
    check_linear(weights.projection, config.vocab_size, d, "the output projection");
    for (const EncoderLayerWeights& layer : weights.encoder_layers) {
        check_norm(layer.self_attention_norm, "of encoder self-attention");
        // One product makes query, key and value together, so it has 3 · d outputs; the encoder
        // steps through its result in strides of that width.
        check_linear(layer.self_attention_qkv, 3 * d, d, "encoder self-attention");
        check_linear(layer.self_attention_out, d, d, "encoder self-attention output");
        check_norm(layer.ffn_norm, "of an encoder feed-forward block");
        // The two feed-forward matrices mirror each other: d to f, then f back to d, so that the
        // result can be added to x.
        check_linear(layer.ffn_in, f, d, "an encoder feed-forward input");
        check_linear(layer.ffn_out, d, f, "an encoder feed-forward output");
    }
    for (const DecoderLayerWeights& layer : weights.decoder_layers) {
        check_norm(layer.self_attention_norm, "of decoder self-attention");
        check_linear(layer.self_attention_qkv, 3 * d, d, "decoder self-attention");
        check_linear(layer.self_attention_out, d, d, "decoder self-attention output");
        check_norm(layer.cross_attention_norm, "of cross-attention");
        check_linear(layer.cross_attention_query, d, d, "cross-attention queries");
        // Only keys and values share this matrix, hence 2 · d outputs; the queries have their own
        // matrix above.
        check_linear(layer.cross_attention_key_value, 2 * d, d, "cross-attention keys and values");
        check_linear(layer.cross_attention_out, d, d, "cross-attention output");
        check_norm(layer.ffn_norm, "of a decoder feed-forward block");
        check_linear(layer.ffn_in, f, d, "a decoder feed-forward input");
        check_linear(layer.ffn_out, d, f, "a decoder feed-forward output");
    }
    // The layer index counts from 0: with 12 decoder layers, 0 to 11 pass. The maximum with 1 lets
    // index 0 through when there are no decoder layers.
    if (config.alignment_heads < 1 || config.alignment_heads > config.num_heads || config.alignment_layer < 0 ||
        config.alignment_layer >= std::max<int64_t>(1, static_cast<int64_t>(weights.decoder_layers.size())))
        throw Error("alignment attention names no decoder layer or heads");
    check_norm(weights.encoder_norm, "after the encoder");
    check_norm(weights.decoder_norm, "after the decoder");
}

}  // namespace nllb
