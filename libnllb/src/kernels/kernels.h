// The numeric kernels every layer is built from, over raw pointers and sizes.
// Calls go through one table chosen once per process from the CPU's features
// (dispatch.cpp), so each instruction set has its own compiled versions and
// the layers never see which one runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/activation.h"
#include "kernels/thread_pool.h"

namespace nllb::kernels {

// What a GEMM applies to each output after the bias, so that layers need no
// second pass over the result (docs/model-format.md, Layers: ReLU right after the bias).
enum class Epilogue { none, relu };

struct KernelTable {
    const char* name;

    // y[m, n] = x[m, k] · w[n, k]ᵀ (+ bias[n] when bias is not null), then the
    // epilogue.
    // Accumulation, one rule for every table: each output is summed in float32,
    // never in double; only the order of the sum is the table's own (the
    // reference adds in index order, the vector tables keep one partial sum per
    // lane by fused multiply-adds and add the lanes at the end). Measured on the
    // golden suite with the float32 model (int8 models do not call this
    // kernel), the largest score error against the reference engine is 8.0e-5
    // on AVX2 and 6.7e-5 on AVX-512 with float32 sums, and 7.5e-5 and 7.1e-5
    // with double sums, for a tolerance of 1e-4 and the same tokens: double
    // sums buy no margin. They halve the lanes of every multiply-add and add a
    // conversion per load; nllb-kernel-bench where the kernel is bound by
    // arithmetic (512 x 1024 by 4096 x 1024, one thread, fastest of 3 to 6
    // runs on a shared machine whose medians spread too widely to compare):
    // AVX2 145 ms in float32 against 1073 ms in double, AVX-512 128 ms against
    // 179 ms.
    void (*gemm_f32)(const float* x, int64_t m, int64_t k, const float* w, int64_t n,
                     const float* bias, Epilogue epilogue, float* y);

    // Per-row dynamic quantization of x[m, k] to int8 (docs/model-format.md,
    // Int8 linear layers): row
    // scale s = 127 / max|x| (1 when the row is all zeros). With rounding, each
    // value is rounded after shifting to unsigned (round_half_even(fl(x·s) + 128)
    // - 128), as the reference engine's x86 backend does; without, it is truncated
    // toward zero (model files older than binary version 5). Writes q[m, k] and
    // inverse_scale[m] = fl(1 / s).
    void (*quantize_rows_s8)(const float* x, int64_t m, int64_t k, bool round_to_nearest,
                             int8_t* q, float* inverse_scale);

    // sums[j] = Σ_c w[j, c] for the n rows of w[n, k], exact for k < 2^24
    // (wider rows wrap, never undefined; the vector GEMMs leave rows wider
    // than 2^16 to the reference, which does not read the sums). A model's
    // weights never change, so their sums are taken once, when it is loaded,
    // and handed to every gemm_s8.
    void (*row_sums_s8)(const int8_t* w, int64_t n, int64_t k, int32_t* sums);

    // y[i, j] = (float(Σ_c q[i, c]·w[j, c]) · inverse_scale[i]) / w_scale[j] + bias[j],
    // the sum exact in int32 and the float operations in that order
    // (docs/model-format.md, Int8 linear layers), then the epilogue. Every table
    // gives the same bits. w may have any alignment (it points into the
    // memory-mapped model file). w_row_sums are w's row_sums_s8: a table whose
    // multiply-adds take one operand unsigned computes Σ (q + 128)·w and takes
    // 128·Σ w away; reading them spares it a second multiply-add per weight.
    // Tables that multiply signed by signed (the reference) do not read them.
    void (*gemm_s8)(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k,
                    const int8_t* w, const float* w_scale, const int32_t* w_row_sums, int64_t n,
                    const float* bias, Epilogue epilogue, float* y);

    // The same GEMM over weights repacked, once when a model is loaded, into a
    // layout of the table's own; null in tables that keep every matrix as it
    // is. packed_s8_bytes(n, k) is how many bytes pack_s8 writes for w[n, k],
    // 0 when the table keeps that matrix as it is. gemm_s8_packed gives
    // gemm_s8's bits; it reads only what this table's pack_s8 wrote.
    int64_t (*packed_s8_bytes)(int64_t n, int64_t k);
    // pack_s8 also writes row_sums_s8's sums of w, from the same reads.
    void (*pack_s8)(const int8_t* w, int64_t n, int64_t k, uint8_t* packed, int32_t* row_sums);
    // Row `row` of w[n, k] back from pack_s8's bytes into out[k]: an
    // embedding lookup in a matrix that is also the output projection.
    void (*packed_s8_row)(const uint8_t* packed, int64_t k, int64_t row, int8_t* out);
    void (*gemm_s8_packed)(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k,
                           const uint8_t* packed, const float* w_scale, int64_t n, const float* bias,
                           Epilogue epilogue, float* y);

    // The two halves of multi-head attention for one query, over a group of
    // `heads` consecutive heads of head_dim columns each. Key (or value) row t
    // starts at rows + offsets[t], or at rows + t·stride when offsets is null,
    // wherever the cache keeps it; the group's columns are its first
    // heads·head_dim values. Both walk the rows once, in key order a few keys
    // at a time, reading all of the group's columns of each row (the vector
    // tables also prefetch the rows a few keys ahead, whose addresses are
    // known up front): a decoder's cached keys of one hypothesis lie
    // megabytes apart, so a pass per head would wait on memory for every row.
    //
    // Scores: scores[h·score_stride + t] = fl(Σ_c query[h·head_dim + c]·row_t[h·head_dim + c]) · scale
    // for h < heads, t < count. Each dot is summed in double and rounded once,
    // so the order of its sum does not matter (float sums of another order move
    // the fixture's scores past the golden tolerance); scale multiplies the
    // rounded dot in float.
    void (*dot_heads_f32)(const float* query, const float* rows, const int64_t* offsets,
                          int64_t stride, int64_t count, int64_t heads, int64_t head_dim,
                          float scale, float* scores, int64_t score_stride);
    // Weighted sums: with p_h = p + h·p_stride, each head's values weighted by
    // its probabilities, added to what out holds:
    // out[h·head_dim + c] = (((out[h·head_dim + c] + p_h[0]·row_0[h·head_dim + c]) + p_h[1]·row_1[h·head_dim + c]) + ...)
    // in ascending key order. Each product and each sum is rounded in that
    // order (no fused multiply-add), so every table gives the same bits.
    void (*weighted_sum_heads_f32)(const float* p, int64_t p_stride, const float* rows,
                                   const int64_t* offsets, int64_t stride, int64_t count,
                                   int64_t heads, int64_t head_dim, float* out);
    // In place, each of m rows of n values: exp(x - max) / Σ.
    void (*softmax)(float* x, int64_t m, int64_t n);

    // y = x - max - ln Σ exp(x - max) for one row of n values; y may be x.
    void (*log_softmax)(const float* x, int64_t n, float* y);
    // log_softmax's y, bit for bit, and from the same pass over the row the
    // min(count, n) best y[c] + base into top_values and top_indices, best
    // first, ranked as kernels/top_values.h says (larger first, ties to the
    // lower index). Returns how many it kept. Saves a search reading every
    // row of log-probs once more to pick its tokens. With count >= 1, y may
    // be null: the row is then not written, for a search that reads nothing
    // of it but the best values.
    int64_t (*log_softmax_top)(const float* x, int64_t n, float* y, float base, int64_t count,
                               float* top_values, int64_t* top_indices);

    // Per row of d values: one-pass mean and variance (docs/model-format.md,
    // Layers) from Σx and Σx² rounded to float32 once,
    // y = (x - mean) · (1 / sqrt(var + epsilon)) · gamma + beta.
    void (*layer_norm)(const float* x, int64_t m, int64_t d, const float* gamma,
                       const float* beta, float epsilon, float* y);

    // In place over n values.
    void (*activation)(Activation kind, float* x, int64_t n);
    // For benchmarks: the int8 multiply-adds of gemm_s8's inner loop on
    // registers alone, with enough independent sums to keep every multiplier
    // busy, `iterations` times; returns the multiply-adds done. Its rate is
    // the most any int8 GEMM of the table can reach on one thread.
    int64_t (*peak_s8_macs)(int64_t iterations);
};

// The table used by the library. On first use it is the best table the CPU
// supports, or the one named by the environment variable NLLB_KERNELS
// ("avx512_vnni", "avx2" or "reference"; read once, ignored when the CPU
// lacks the instructions or the name is unknown).
const KernelTable& active();

// Makes the named table the active one for the whole process; false (and no
// change) when the name is unknown or the CPU cannot run it. For tests and
// benchmarks: switch only while no kernel call is running.
bool select(const std::string& name);

// Names of the tables this CPU can run, fastest first; "reference" is last.
std::vector<std::string> available_tables();

// The table with that name if this CPU can run it, otherwise null.
const KernelTable* find_table(const std::string& name);

// The plain scalar versions, which faster tables are tested against.
const KernelTable& reference();

inline void gemm_f32(const float* x, int64_t m, int64_t k, const float* w, int64_t n,
                     const float* bias, float* y, Epilogue epilogue = Epilogue::none) {
    active().gemm_f32(x, m, k, w, n, bias, epilogue, y);
}
inline void quantize_rows_s8(const float* x, int64_t m, int64_t k, bool round_to_nearest,
                             int8_t* q, float* inverse_scale) {
    const KernelTable& table = active();
    parallel_rows(m, k, [&](int64_t first, int64_t last) {
        table.quantize_rows_s8(x + first * k, last - first, k, round_to_nearest, q + first * k,
                               inverse_scale + first);
    });
}
inline void row_sums_s8(const int8_t* w, int64_t n, int64_t k, int32_t* sums) {
    const KernelTable& table = active();
    parallel_rows(n, k, [&](int64_t first, int64_t last) {
        table.row_sums_s8(w + first * k, last - first, k, sums + first);
    });
}
inline void gemm_s8(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k,
                    const int8_t* w, const float* w_scale, const int32_t* w_row_sums, int64_t n,
                    const float* bias, float* y, Epilogue epilogue = Epilogue::none) {
    active().gemm_s8(q, inverse_scale, m, k, w, w_scale, w_row_sums, n, bias, epilogue, y);
}
inline void dot_heads_f32(const float* query, const float* rows, const int64_t* offsets,
                          int64_t stride, int64_t count, int64_t heads, int64_t head_dim,
                          float scale, float* scores, int64_t score_stride) {
    active().dot_heads_f32(query, rows, offsets, stride, count, heads, head_dim, scale, scores,
                           score_stride);
}
inline void weighted_sum_heads_f32(const float* p, int64_t p_stride, const float* rows,
                                   const int64_t* offsets, int64_t stride, int64_t count,
                                   int64_t heads, int64_t head_dim, float* out) {
    active().weighted_sum_heads_f32(p, p_stride, rows, offsets, stride, count, heads, head_dim,
                                    out);
}
inline void softmax(float* x, int64_t m, int64_t n) { active().softmax(x, m, n); }
inline void log_softmax(const float* x, int64_t n, float* y) { active().log_softmax(x, n, y); }
inline int64_t log_softmax_top(const float* x, int64_t n, float* y, float base, int64_t count,
                               float* top_values, int64_t* top_indices) {
    return active().log_softmax_top(x, n, y, base, count, top_values, top_indices);
}
inline void layer_norm(const float* x, int64_t m, int64_t d, const float* gamma,
                       const float* beta, float epsilon, float* y) {
    const KernelTable& table = active();
    parallel_rows(m, d, [&](int64_t first, int64_t last) {
        table.layer_norm(x + first * d, last - first, d, gamma, beta, epsilon, y + first * d);
    });
}
inline void activation(Activation kind, float* x, int64_t n) { active().activation(kind, x, n); }

}  // namespace nllb::kernels
