// The Transformer's weights as the layers consume them: typed views into the
// memory-mapped model file or into buffers the model owns.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/activation.h"

namespace nllb {

namespace kernels {
struct KernelTable;
}

enum class ComputeType { float32, int8 };

// y = x·Wᵀ + b with W [out_features, in_features], row-major.
// Exactly one of f32 / s8 is set, matching the model's compute type. For int8,
// scale[r] is "quantized units per float unit" of row r (w ≈ q / scale).
struct LinearWeights {
    int64_t out_features = 0;
    int64_t in_features = 0;
    const float* f32 = nullptr;
    const int8_t* s8 = nullptr;
    const float* scale = nullptr;  // [out_features], int8 only
    const float* bias = nullptr;   // [out_features] or nullptr
    const int32_t* row_sums = nullptr;  // [out_features], int8 only: Σ of each row's weights
    // int8 only, when the kernel table that was active at load keeps its own
    // layout (kernels.h, pack_s8): s8 repacked for packed_for's GEMM. s8 stays
    // valid for every other table; its pages in the mapped file were given
    // back once packed, so the weights are in memory once.
    const uint8_t* packed = nullptr;
    const kernels::KernelTable* packed_for = nullptr;
};

struct LayerNormWeights {
    const float* gamma = nullptr;  // [d_model]
    const float* beta = nullptr;   // [d_model]
};

struct EncoderLayerWeights {
    LayerNormWeights self_attention_norm;
    LinearWeights self_attention_qkv;  // [3D, D]: rows q, then k, then v
    LinearWeights self_attention_out;  // [D, D]
    LayerNormWeights ffn_norm;
    LinearWeights ffn_in;   // [F, D], followed by the activation
    LinearWeights ffn_out;  // [D, F]
};

struct DecoderLayerWeights {
    LayerNormWeights self_attention_norm;
    LinearWeights self_attention_qkv;  // [3D, D]
    LinearWeights self_attention_out;  // [D, D]
    LayerNormWeights cross_attention_norm;
    LinearWeights cross_attention_query;      // [D, D]
    LinearWeights cross_attention_key_value;  // [2D, D]: rows k, then v
    LinearWeights cross_attention_out;        // [D, D]
    LayerNormWeights ffn_norm;
    LinearWeights ffn_in;
    LinearWeights ffn_out;
};

struct TransformerConfig {
    int64_t d_model = 0;
    int64_t num_heads = 0;
    int64_t ffn_dim = 0;
    int64_t vocab_size = 0;
    int64_t max_positions = 0;  // rows of each position table
    kernels::Activation activation = kernels::Activation::relu;
    float encoder_embedding_scale = 1.0f;
    float decoder_embedding_scale = 1.0f;
    float layer_norm_epsilon = 1e-5f;
    ComputeType compute_type = ComputeType::float32;
    // Binary versions < 5 truncate when quantizing activations instead of rounding.
    bool round_activations = true;
    // The decoder's alignment attention (docs/model-format.md, Array names:
    // decoder/alignment_layer and decoder/alignment_heads): the cross-attention
    // of this decoder layer, averaged over its first alignment_heads heads.
    int64_t alignment_layer = 0;
    int64_t alignment_heads = 1;
};

struct TransformerWeights {
    TransformerConfig config;
    // Embedding tables are [vocab_size, d_model]; for int8 a row is dequantized on
    // lookup as float(q) * (1 / scale[row]).
    LinearWeights encoder_embeddings;
    LinearWeights decoder_embeddings;
    LinearWeights projection;  // logits = x·Wᵀ, usually the decoder embeddings
    const float* encoder_positions = nullptr;  // [max_positions, d_model]
    const float* decoder_positions = nullptr;
    std::vector<EncoderLayerWeights> encoder_layers;
    LayerNormWeights encoder_norm;
    std::vector<DecoderLayerWeights> decoder_layers;
    LayerNormWeights decoder_norm;
};

}  // namespace nllb
