// The position-wise feed-forward block of a pre-norm layer, residual included.
#pragma once

#include <cstdint>

#include "layers/scratch.h"
#include "model/weights.h"

namespace nllb {

// x[rows, d_model] += ffn_out(activation(ffn_in(LN(x)))).
void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows);
// The same with its buffers taken from scratch (grown as needed).
void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows, FeedForwardScratch& scratch);

}  // namespace nllb
