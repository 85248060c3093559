// The position-wise feed-forward block of a pre-norm layer, residual included.
#pragma once

#include <cstdint>

#include "model/weights.h"

namespace nllb {

// x[rows, d_model] += ffn_out(activation(ffn_in(LN(x)))).
void feed_forward_block(const LayerNormWeights& norm, const LinearWeights& ffn_in,
                        const LinearWeights& ffn_out, const TransformerConfig& config, float* x,
                        int64_t rows);

}  // namespace nllb
