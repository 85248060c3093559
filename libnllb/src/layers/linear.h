// Dense layers and layer norms as the Transformer applies them.
#pragma once

#include <cstdint>

#include "kernels/kernels.h"
#include "layers/scratch.h"
#include "model/weights.h"

namespace nllb {

// y[rows, out] = x[rows, in]·Wᵀ + b. Runs in int8 when the weights are int8
// (activations quantized per row, docs/model-format.md, Int8 linear layers), in float32 otherwise.
void linear(const LinearWeights& weights, const float* x, int64_t rows, float* y,
            bool round_activations);
// The same with the int8 path's buffers taken from scratch (grown as needed),
// and the epilogue (ReLU right after the bias, docs/model-format.md, Layers) applied by the GEMM
// itself instead of in a second pass over y.
void linear(const LinearWeights& weights, const float* x, int64_t rows, float* y,
            bool round_activations, LinearScratch& scratch,
            kernels::Epilogue epilogue = kernels::Epilogue::none);

// y[rows, d] = LayerNorm(x) with the layer's gamma and beta.
void layer_norm(const LayerNormWeights& weights, const float* x, int64_t rows, int64_t d,
                float epsilon, float* y);

// x[i] += y[i] for i < count: the residual connection around a block.
void add_residual(float* x, const float* y, int64_t count);

}  // namespace nllb
