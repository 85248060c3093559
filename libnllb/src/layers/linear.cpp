/*
 * Dispatches a layer's arithmetic to the kernels according to how its weights are stored. Float32
 * weights go straight to a float product; int8 weights first have the input quantized row by row,
 * then use the packed or the plain int8 product. The layer norm and the residual sum used around
 * these products are here too.
 */
#include "layers/linear.h"

#include <cstddef>
#include <vector>

#include "error.h"
#include "kernels/kernels.h"

namespace nllb {

void linear(const LinearWeights& weights, const float* x, int64_t rows, float* y,
            bool round_activations) {
    LinearScratch scratch;
    linear(weights, x, rows, y, round_activations, scratch);
}

void linear(const LinearWeights& weights, const float* x, int64_t rows, float* y,
            bool round_activations, LinearScratch& scratch, kernels::Epilogue epilogue) {
    const int64_t in = weights.in_features;
    const int64_t out = weights.out_features;
    // Float32 wins when both forms are set, and leaves scratch untouched.
    if (weights.f32) {
        kernels::gemm_f32(x, rows, in, weights.f32, out, weights.bias, y, epilogue);
        return;
    }
    if (!weights.s8 || !weights.scale || !weights.row_sums) throw Error("linear layer without weights");
    int8_t* quantized = at_least(scratch.quantized, rows * in);
    float* inverse_scales = at_least(scratch.inverse_scales, rows);
    // Fills one int8 per activation and one inverse scale per row; both products below need them
    // to get back to float.
    kernels::quantize_rows_s8(x, rows, in, round_activations, quantized, inverse_scales);
    const kernels::KernelTable& table = kernels::active();
    // Packed weights are used only if the kernel table active now is the very one they were packed
    // for, compared by address; otherwise the plain int8 product runs.
    if (weights.packed && weights.packed_for == &table) {
        table.gemm_s8_packed(quantized, inverse_scales, rows, in, weights.packed, weights.scale, out, weights.bias,
                             epilogue, y);
        return;
    }
    kernels::gemm_s8(quantized, inverse_scales, rows, in, weights.s8, weights.scale, weights.row_sums, out,
                     weights.bias, y, epilogue);
}

void layer_norm(const LayerNormWeights& weights, const float* x, int64_t rows, int64_t d,
                float epsilon, float* y) {
    if (!weights.gamma || !weights.beta) throw Error("layer norm without weights");
    kernels::layer_norm(x, rows, d, weights.gamma, weights.beta, epsilon, y);
}

void add_residual(float* x, const float* y, int64_t count) {
    for (int64_t i = 0; i < count; ++i) x[i] += y[i];
}

}  // namespace nllb
