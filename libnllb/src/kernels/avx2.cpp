// Kernels for CPUs with AVX2 and FMA, compiled with those flags only in this
// file and reached only through dispatch.cpp after the CPU reported them.
//
// Int8 GEMM: both operands are widened to int16 and multiplied with vpmaddwd,
// whose pair sums are exact for every int8 value (vpmaddubsw would saturate),
// so no compensation term is needed. Sums are exact int32
// (docs/model-format.md, Int8 linear layers).
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include <cstdint>

#include "kernels/attention_rows.h"
#include "kernels/gemm_blocking.h"
#include "kernels/kernels.h"
#include "kernels/tables.h"
#include "kernels/top_values.h"

namespace nllb::kernels {
namespace avx2 {
namespace {

// Two rows by four columns keep eight accumulators live. With four weight vectors and one input
// vector that is 13 of the 16 vector registers, so a tile runs without spilling; larger tiles
// would not leave room for the products.
constexpr int tile_rows = 2;
constexpr int tile_columns = 4;
// Also the distance between the two rows of a sums buffer. It must be a multiple of tile_columns,
// because a tile always stores four sums even when fewer columns are in use.
constexpr int block_columns = gemm_column_align;

// Lanes [0, remaining) set, for maskload/maskstore of 8 floats.
inline __m256i lane_mask(int64_t remaining) {
    // The clamp comes before the narrowing cast, so a large remaining cannot wrap. For remaining =
    // 3, lanes 0, 1 and 2 compare greater and are set; zero or less sets none.
    const int count = remaining >= 8 ? 8 : static_cast<int>(remaining);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Returns the totals of a, b, c and d in lanes 0 to 3. The horizontal adds work within each
// 128-bit half, so after two of them each half holds four partial totals, and adding the halves
// completes them.
inline __m128i sum4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// Float counterpart with a fixed order of additions: ((v0+v1)+(v2+v3)) + ((v4+v5)+(v6+v7)) for
// each input. Changing the order would change the rounding of every float GEMM result.
inline __m128 sum4(__m256 a, __m256 b, __m256 c, __m256 d) {
    const __m256 abcd = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
    return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
}

// 16 bytes widened to int16; the tail of a row is copied into zeros first.
inline __m256i load_widened(const int8_t* p, int64_t remaining) {
    // A full 16-byte load on a shorter tail would take in bytes of the next row, or run past the
    // end of the matrix on its last row.
    if (remaining >= 16) return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    alignas(16) int8_t padded[16] = {};
    memcpy(padded, p, static_cast<size_t>(remaining));
    return _mm256_cvtepi8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(padded)));
}

// ---- int8 GEMM -------------------------------------------------------------

template <int rows, int columns>
void dot_tile_s8(const int8_t* q, int64_t k, const int8_t* w, int32_t* sums) {
    // Always four columns wide so the unused ones are plain zeros at the
    // reduction; every loop below is unrolled so the arrays live in registers.
    __m256i acc[rows][4];
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) acc[i][j] = _mm256_setzero_si256();
    // Each step adds one pair sum to each int32 lane. A pair is at most 2 · 128 · 128 = 32768 in
    // magnitude, so no single step comes near the int32 range; gemm_s8 bounds k so that the totals
    // fit as well.
    for (int64_t c = 0; c < k; c += 16) {
        __m256i weights[columns];
        #pragma GCC unroll 4
        for (int j = 0; j < columns; ++j) {
            weights[j] = load_widened(w + j * k + c, k - c);
            // c moves in steps of 16 bytes, so this is true every fourth step, once per 64 bytes.
            // The address may lie past the last row, which is harmless because a prefetch does not
            // fault.
            if ((c & 63) == 0)
                __builtin_prefetch(w + (j + gemm_prefetch_rows) * k + c);
        }
        #pragma GCC unroll 4
        // The weights of this step are already in registers, so the second input row reuses them
        // and each weight is loaded and widened once per tile.
        for (int i = 0; i < rows; ++i) {
            const __m256i v = load_widened(q + i * k + c, k - c);
            #pragma GCC unroll 4
            for (int j = 0; j < columns; ++j)
                acc[i][j] = _mm256_add_epi32(acc[i][j], _mm256_madd_epi16(v, weights[j]));
        }
    }
#pragma GCC unroll 4
    // Four sums are stored per row whatever columns is; the unused ones are zeros that either get
    // overwritten or fall outside the width that dequantize_row reads.
    for (int i = 0; i < rows; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i * block_columns),
                         sum4(acc[i][0], acc[i][1], acc[i][2], acc[i][3]));
}

// Turns the run-time column count into a template argument so that the tile's loops have constant
// bounds. The callers pass 1 to 4, and the default case serves the full four.
template <int rows>
void dot_tile_s8_columns(int columns, const int8_t* q, int64_t k, const int8_t* w, int32_t* sums) {
    switch (columns) {
        case 1: dot_tile_s8<rows, 1>(q, k, w, sums); break;
        case 2: dot_tile_s8<rows, 2>(q, k, w, sums); break;
        case 3: dot_tile_s8<rows, 3>(q, k, w, sums); break;
        default: dot_tile_s8<rows, 4>(q, k, w, sums); break;
    }
}

// Computes sum · inverse_scale / w_scale + bias, then the optional relu. A sum of 1000 with
// inverse_scale 0.01 and w_scale 50 gives 10, then 0.2. The multiplication comes before the
// division; regrouping them would round differently.
void dequantize_row(const int32_t* sums, int64_t count, float inverse_scale, const float* w_scale,
                    const float* bias, Epilogue epilogue, float* y) {
    for (int64_t c = 0; c < count; c += 8) {
        const __m256i mask = lane_mask(count - c);
        const __m256i acc = _mm256_maskload_epi32(sums + c, mask);
        __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(acc), _mm256_set1_ps(inverse_scale));
        // The masked load leaves 0 in the unused lanes, so they are given a divisor of 1 instead;
        // otherwise the tail would divide 0 by 0 there.
        const __m256 scale = _mm256_blendv_ps(_mm256_set1_ps(1.0f), _mm256_maskload_ps(w_scale + c, mask),
                                              _mm256_castsi256_ps(mask));
        value = _mm256_div_ps(value, scale);
        if (bias) value = _mm256_add_ps(value, _mm256_maskload_ps(bias + c, mask));
        // The operand order matters: the max instruction returns its second operand when either is
        // NaN, so a NaN value stays NaN. Swapped, it would silently become 0.
        if (epilogue == Epilogue::relu) value = _mm256_max_ps(_mm256_setzero_ps(), value);
        _mm256_maskstore_ps(y + c, mask, value);
    }
}

// Σ (w + 128) by sums of absolute differences from zero, less 128 per weight.
void row_sums_s8(const int8_t* w, int64_t n, int64_t k, int32_t* sums) {
    // Flipping the top bit maps an int8 w to the unsigned byte w + 128, which the unsigned
    // absolute-difference instruction can add up into 64-bit lanes.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const int64_t whole = k & ~int64_t{31};
    for (int64_t j = 0; j < n; ++j) {
        const int8_t* row = w + j * k;
        __m256i total = _mm256_setzero_si256();
        for (int64_t c = 0; c < whole; c += 32) {
            const __m256i bytes = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c)), flip);
            total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        }
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        // Takes back the 128 added to each vectorised byte. For 32 weights of -1, every byte
        // becomes 127, the total is 4064, and 4064 - 4096 = -32. The tail below is added
        // unshifted, so only whole counts here.
        int64_t sum = _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1) - 128 * whole;
        for (int64_t c = whole; c < k; ++c) sum += row[c];
        sums[j] = static_cast<int32_t>(sum);
    }
}

// Widens both operands to int16 and multiplies signed by signed, so it needs
// no row sums.
void gemm_s8(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k, const int8_t* w,
             const float* w_scale, const int32_t* w_row_sums, int64_t n, const float* bias,
             Epilogue epilogue, float* y) {
    // At the limit the largest total is 65536 · 128 · 128 = 2^30, which still fits in int32; twice
    // that width could reach 2^31.
    if (k > (int64_t{1} << 16)) {
        // Beyond any model's width; the int32 tile sums could wrap.
        reference().gemm_s8(q, inverse_scale, m, k, w, w_scale, w_row_sums, n, bias, epilogue, y);
        return;
    }
    // Handles input rows m0 to m1 against weight rows n0 to n1. It writes only that rectangle of y
    // and keeps its sums in a local buffer, so separate blocks share no mutable state.
    auto block = [&](int64_t m0, int64_t m1, int64_t n0, int64_t n1) {
        prefetch_first_rows(w, n0, n1, k);
        alignas(32) int32_t sums[tile_rows * block_columns];
        for (int64_t b0 = n0; b0 < n1; b0 += block_columns) {
            // The last block may be narrower. With a width of 6, the tile loop below runs once
            // with four columns and once with two.
            const int64_t width = n1 - b0 < block_columns ? n1 - b0 : block_columns;
            for (int64_t i0 = m0; i0 < m1; i0 += tile_rows) {
                // An odd last row is computed alone, since a two-row tile would read input beyond
                // m1.
                const int rows = m1 - i0 < tile_rows ? 1 : tile_rows;
                for (int64_t j = 0; j < width; j += tile_columns) {
                    const int columns = static_cast<int>(width - j < tile_columns ? width - j : tile_columns);
                    if (rows == 1)
                        dot_tile_s8_columns<1>(columns, q + i0 * k, k, w + (b0 + j) * k, sums + j);
                    else
                        dot_tile_s8_columns<2>(columns, q + i0 * k, k, w + (b0 + j) * k, sums + j);
                }
                // Runs once all tiles of the block are done, so each row of sums is complete. The
                // weight scales and bias are indexed by output column from b0, while y advances by
                // the full width n per row.
                for (int r = 0; r < rows; ++r)
                    dequantize_row(sums + r * block_columns, width, inverse_scale[i0 + r], w_scale + b0,
                                   bias ? bias + b0 : nullptr, epilogue, y + (i0 + r) * n + b0);
            }
        }
    };
    run_blocked(m, n, k, block);
}

// ---- float32 GEMM ----------------------------------------------------------

template <int rows, int columns>
void dot_tile_f32(const float* x, int64_t k, const float* w, float* sums) {
    // As in the int8 tile, the accumulators are always four wide, so that sum4 finds zeros for
    // columns that do not exist.
    __m256 acc[rows][4];
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) acc[i][j] = _mm256_setzero_ps();
    // The mask covers the tail directly, so no padded copy is needed: masked-off lanes load as 0
    // without touching memory, and their products add nothing to the sums.
    for (int64_t c = 0; c < k; c += 8) {
        const __m256i mask = lane_mask(k - c);
        __m256 weights[columns];
        #pragma GCC unroll 4
        for (int j = 0; j < columns; ++j) {
            weights[j] = _mm256_maskload_ps(w + j * k + c, mask);
            // Sixteen floats fill 64 bytes, so this fires on every second step, once per cache
            // line.
            if ((c & 15) == 0)
                __builtin_prefetch(w + (j + gemm_prefetch_rows) * k + c);
        }
        #pragma GCC unroll 4
        for (int i = 0; i < rows; ++i) {
            const __m256 v = _mm256_maskload_ps(x + i * k + c, mask);
            #pragma GCC unroll 4
            for (int j = 0; j < columns; ++j) acc[i][j] = _mm256_fmadd_ps(v, weights[j], acc[i][j]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
        _mm_storeu_ps(sums + i * block_columns, sum4(acc[i][0], acc[i][1], acc[i][2], acc[i][3]));
}

// Chooses the tile instantiation for 1 to 4 columns, as dot_tile_s8_columns does for bytes.
template <int rows>
void dot_tile_f32_columns(int columns, const float* x, int64_t k, const float* w, float* sums) {
    switch (columns) {
        case 1: dot_tile_f32<rows, 1>(x, k, w, sums); break;
        case 2: dot_tile_f32<rows, 2>(x, k, w, sums); break;
        case 3: dot_tile_f32<rows, 3>(x, k, w, sums); break;
        default: dot_tile_f32<rows, 4>(x, k, w, sums); break;
    }
}

// Same blocking and tiling as gemm_s8, but the sums are already in output units, so only the bias
// and the relu remain to be applied before storing.
void gemm_f32(const float* x, int64_t m, int64_t k, const float* w, int64_t n, const float* bias,
              Epilogue epilogue, float* y) {
    auto block = [&](int64_t m0, int64_t m1, int64_t n0, int64_t n1) {
        prefetch_first_rows(w, n0, n1, k);
        alignas(32) float sums[tile_rows * block_columns];
        for (int64_t b0 = n0; b0 < n1; b0 += block_columns) {
            const int64_t width = n1 - b0 < block_columns ? n1 - b0 : block_columns;
            for (int64_t i0 = m0; i0 < m1; i0 += tile_rows) {
                const int rows = m1 - i0 < tile_rows ? 1 : tile_rows;
                for (int64_t j = 0; j < width; j += tile_columns) {
                    const int columns = static_cast<int>(width - j < tile_columns ? width - j : tile_columns);
                    if (rows == 1)
                        dot_tile_f32_columns<1>(columns, x + i0 * k, k, w + (b0 + j) * k, sums + j);
                    else
                        dot_tile_f32_columns<2>(columns, x + i0 * k, k, w + (b0 + j) * k, sums + j);
                }
                // Bias and relu wait until the tiles have summed over all of k; applying either to
                // a partial sum would give a different result.
                for (int r = 0; r < rows; ++r)
                    for (int64_t c = 0; c < width; c += 8) {
                        const __m256i mask = lane_mask(width - c);
                        __m256 value = _mm256_maskload_ps(sums + r * block_columns + c, mask);
                        if (bias) value = _mm256_add_ps(value, _mm256_maskload_ps(bias + b0 + c, mask));
                        if (epilogue == Epilogue::relu) value = _mm256_max_ps(_mm256_setzero_ps(), value);
                        _mm256_maskstore_ps(y + (i0 + r) * n + b0 + c, mask, value);
                    }
            }
        }
    };
    run_blocked(m, n, k, block);
}

// ---- activation quantization -----------------------------------------------

void quantize_rows_s8(const float* x, int64_t m, int64_t k, bool round_to_nearest, int8_t* q,
                      float* inverse_scale) {
    // Only the sign bit is set in -0.0, so and-not with it yields the absolute value.
    const __m256 sign_bits = _mm256_set1_ps(-0.0f);
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * k;
        __m256 amax = _mm256_setzero_ps();  // NaN lanes ignored, as in the reference
        // amax is the second operand on purpose: the max instruction returns it when the new value
        // is NaN, and that is how NaN inputs are skipped.
        for (int64_t c = 0; c < k; c += 8)
            amax = _mm256_max_ps(_mm256_andnot_ps(sign_bits, _mm256_maskload_ps(row + c, lane_mask(k - c))), amax);
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, amax);
        float row_max = 0.0f;
        for (float lane : lanes) row_max = lane > row_max ? lane : row_max;
        // The largest magnitude in the row maps to 127. A row maximum of 2.54 gives a scale of 50,
        // so 1.0 becomes 50. A row of zeros, or an empty one, uses 1 to avoid dividing by zero.
        const float scale = row_max != 0.0f ? 127.0f / row_max : 1.0f;
        inverse_scale[i] = 1.0f / scale;
        const __m256 s = _mm256_set1_ps(scale);
        const __m256 shift = _mm256_set1_ps(128.0f);
        const __m256 low = _mm256_set1_ps(-128.0f), high = _mm256_set1_ps(127.0f);
        for (int64_t c = 0; c < k; c += 8) {
            __m256 v = _mm256_mul_ps(_mm256_maskload_ps(row + c, lane_mask(k - c)), s);
            // Adding 128 first is not the same as rounding directly. Floats near 128 are 2^-16
            // apart, so 0.500001 + 128 becomes 128.5, rounds to the even 128 and ends as 0, where
            // direct rounding would give 1.
            if (round_to_nearest) {
                // Shifted rounding (docs/model-format.md, Int8 linear layers):
                // fl(x·s) + 128 rounded half to even.
                v = _mm256_round_ps(_mm256_add_ps(v, shift), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                // Exact, because both operands are small whole numbers by now.
                v = _mm256_sub_ps(v, shift);
            } else {
                v = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            }
            // Has to come before the clamp: there a NaN would be replaced by the second operand of
            // the max and come out as -128.
            v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));  // NaN becomes 0
            v = _mm256_min_ps(_mm256_max_ps(v, low), high);
            // The pack instructions work within each 128-bit half, so values 0 to 3 end at the
            // bottom of the low half and values 4 to 7 at the bottom of the high half. The
            // interleave below joins the two groups back in order.
            const __m256i words = _mm256_packs_epi32(_mm256_cvtps_epi32(v), _mm256_setzero_si256());
            const __m256i bytes = _mm256_packs_epi16(words, _mm256_setzero_si256());
            const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
            // An eight-byte store on a shorter tail would overwrite the start of the next row, or
            // run past the end of q on the last one.
            if (k - c >= 8) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(q + i * k + c), eight);
            } else {
                alignas(16) int8_t tail[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), eight);
                memcpy(q + i * k + c, tail, static_cast<size_t>(k - c));
            }
        }
    }
}

// ---- softmax, layer norm, activations --------------------------------------

// exp with a few ulp of error: Cody-Waite reduction, a degree-6 polynomial,
// 2^n built in the exponent field; results below the normal range are 0.
inline __m256 exp_ps(__m256 x) {
    // Recorded before the clamp hides which lanes were too small; the last line uses it to force
    // those lanes to 0.
    const __m256 underflow = _mm256_cmp_ps(x, _mm256_set1_ps(-87.3f), _CMP_LT_OQ);
    // At the lower bound n rounds to -126, which gives an exponent field of 1, the smallest normal
    // one. Without the clamp the field would go to zero or below and the bits would no longer
    // stand for 2^n.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.7f));
    // Splits x into n · ln 2 + r with r at most about 0.35 in magnitude, where the polynomial is
    // accurate. For x = -1, n is -1 and r is about -0.307, so the result is 0.7358 · 0.5 = 0.3679.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts, 0.693359375 and -0.000212194440. The first has few
    // significant bits, so n times it is exact, and the second restores the accuracy a single
    // float constant would lose.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // The last step adds 1 + r to p · r², so the two leading terms keep coefficients of exactly 1.
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Adding the bias of 127 and shifting by the 23 mantissa bits builds the float 2^n directly: n
    // = -1 gives a field of 126, which is 0.5.
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(underflow, _mm256_mul_ps(p, _mm256_castsi256_ps(exponent)));
}

// Adds the lanes strictly from 0 to 7. Softmax totals depend on this order in their last bits.
float horizontal_sum(__m256 v) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    float total = 0.0f;
    for (float lane : lanes) total += lane;
    return total;
}

float row_max(const float* x, int64_t n) {
    __m256 max = _mm256_set1_ps(-INFINITY);
    for (int64_t c = 0; c < n; c += 8) {
        const __m256i mask = lane_mask(n - c);
        // Unused lanes keep the running maximum. Left as the zeros of the masked load, they would
        // win in a row of negative values: {-3, -2} would give 0 instead of -2.
        const __m256 v = _mm256_blendv_ps(max, _mm256_maskload_ps(x + c, mask), _mm256_castsi256_ps(mask));
        // With max as the second operand, a NaN in the row is passed over. An empty row returns
        // minus infinity.
        max = _mm256_max_ps(v, max);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, max);
    float result = lanes[0];
    for (float lane : lanes) result = lane > result ? lane : result;
    return result;
}

// Adds (v0 + v2) + (v1 + v3).
double horizontal_sum(__m256d v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Reads four floats as doubles; a shorter tail is copied into zeros first, so nothing beyond the
// row is read and the extra lanes add 0 to a dot.
__m256d load_widened_pd(const float* p, int64_t remaining) {
    if (remaining >= 4) return _mm256_cvtps_pd(_mm_loadu_ps(p));
    alignas(16) float padded[4] = {};
    memcpy(padded, p, static_cast<size_t>(remaining) * sizeof(float));
    return _mm256_cvtps_pd(_mm_load_ps(padded));
}

// One head's dots with `keys` rows, its columns from `column` on: the query
// is widened once for all of them, and each row has its own accumulator
// (four lanes of double).
template <int keys>
inline void dot_head(const float* query, const float* const* rows, int64_t column, int64_t head_dim,
                     float scale, float* scores) {
    __m256d acc[keys];
#pragma GCC unroll 4
    for (int j = 0; j < keys; ++j) acc[j] = _mm256_setzero_pd();
    // The product of two floats is exact in double, so the only rounding here comes from the
    // additions.
    for (int64_t c = 0; c < head_dim; c += 4) {
        const __m256d x = load_widened_pd(query + column + c, head_dim - c);
#pragma GCC unroll 4
        for (int j = 0; j < keys; ++j)
            acc[j] =
                _mm256_fmadd_pd(x, load_widened_pd(rows[j] + column + c, head_dim - c), acc[j]);
    }
#pragma GCC unroll 4
    // The total is narrowed to float before scaling, so the scale is applied in float precision;
    // scaling in double first could round differently.
    for (int j = 0; j < keys; ++j) scores[j] = static_cast<float>(horizontal_sum(acc[j])) * scale;
}

void dot_heads_f32(const float* query, const float* rows, const int64_t* offsets, int64_t stride,
                   int64_t count, int64_t heads, int64_t head_dim, float scale, float* scores,
                   int64_t score_stride) {
    walk_attention_heads(rows, offsets, stride, count, heads, head_dim,
                         [&](auto keys, int64_t t, const float* const* tile, int64_t h) {
                             // keys carries its value in its type, so the same lambda instantiates
                             // dot_head for a whole tile and for a single row. The score of head h
                             // and row t lands at h · score_stride + t.
                             dot_head<decltype(keys)::value>(query, tile, h * head_dim, head_dim, scale,
                                                             scores + h * score_stride + t);
                         });
}

// Adds one head's values of `keys` rows, weighted, to its outputs (columns
// from `column` on): eight outputs at a time stay in a register across the
// rows. Multiply and add stay two roundings (no fused multiply-add).
template <int keys>
inline void add_weighted_head(const float* weights, const float* const* rows, int64_t column,
                              int64_t head_dim, float* out) {
    __m256 w[keys];
#pragma GCC unroll 4
    for (int j = 0; j < keys; ++j) w[j] = _mm256_set1_ps(weights[j]);
    for (int64_t c = 0; c < head_dim; c += 8) {
        const __m256i mask = lane_mask(head_dim - c);
        // Starts from what out already holds, because each tile continues the sum left by the one
        // before it.
        __m256 sum = _mm256_maskload_ps(out + column + c, mask);
#pragma GCC unroll 4
        // Rows are added in ascending order, one rounding each, so a tile of four gives the same
        // result as four single-row visits.
        for (int j = 0; j < keys; ++j)
            sum = _mm256_add_ps(
                sum, _mm256_mul_ps(w[j], _mm256_maskload_ps(rows[j] + column + c, mask)));
        _mm256_maskstore_ps(out + column + c, mask, sum);
    }
}

// Accumulates into out and never clears it, so the caller must set the starting values. Weights of
// head h are read from p + h · p_stride, and its outputs occupy head_dim columns from h ·
// head_dim.
void weighted_sum_heads_f32(const float* p, int64_t p_stride, const float* rows,
                            const int64_t* offsets, int64_t stride, int64_t count, int64_t heads,
                            int64_t head_dim, float* out) {
    walk_attention_heads(rows, offsets, stride, count, heads, head_dim,
                         [&](auto keys, int64_t t, const float* const* tile, int64_t h) {
                             add_weighted_head<decltype(keys)::value>(p + h * p_stride + t, tile,
                                                                      h * head_dim, head_dim, out);
                         });
}

void softmax(float* x, int64_t m, int64_t n) {
    for (int64_t i = 0; i < m; ++i) {
        float* row = x + i * n;
        // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow and, for
        // finite input, the total is at least about 1. The result is unchanged because the common
        // factor cancels in the division.
        const __m256 max = _mm256_set1_ps(row_max(row, n));
        __m256 sum = _mm256_setzero_ps();
        for (int64_t c = 0; c < n; c += 8) {
            const __m256i mask = lane_mask(n - c);
            // A masked-off lane loads 0, and exp(0 - max) is generally not 0, so it must be
            // cleared before it reaches the sum.
            const __m256 e = _mm256_and_ps(exp_ps(_mm256_sub_ps(_mm256_maskload_ps(row + c, mask), max)),
                                           _mm256_castsi256_ps(mask));
            sum = _mm256_add_ps(sum, e);
            _mm256_maskstore_ps(row + c, mask, e);
        }
        const __m256 total = _mm256_set1_ps(horizontal_sum(sum));
        // The total is known only after the whole row, hence a second pass over the exponentials
        // stored in place. A row {1, 1} becomes {1, 1} and then {0.5, 0.5}.
        for (int64_t c = 0; c < n; c += 8) {
            const __m256i mask = lane_mask(n - c);
            _mm256_maskstore_ps(row + c, mask, _mm256_div_ps(_mm256_maskload_ps(row + c, mask), total));
        }
    }
}

// Whole vectors are read and written without masks and only the tail with
// them: a masked store costs several times a plain one on some CPUs. The
// masked-off lanes of the tail add +0 to their sums, as if absent.
int64_t log_softmax_top(const float* x, int64_t n, float* y, float base, int64_t count,
                        float* top_values, int64_t* top_indices) {
    const __m256 max = _mm256_set1_ps(row_max(x, n));
    const int64_t whole = n - n % 8;
    __m256 sum = _mm256_setzero_ps();
    for (int64_t c = 0; c < whole; c += 8)
        sum = _mm256_add_ps(sum, exp_ps(_mm256_sub_ps(_mm256_loadu_ps(x + c), max)));
    if (whole < n) {
        const __m256i mask = lane_mask(n - whole);
        sum = _mm256_add_ps(
            sum, _mm256_and_ps(exp_ps(_mm256_sub_ps(_mm256_maskload_ps(x + whole, mask), max)),
                               _mm256_castsi256_ps(mask)));
    }
    // Each output is (x - max) - log_sum, with no exp followed by log per element. For {2, 2} the
    // sum is 2, so both outputs are 0 - 0.693.
    const __m256 log_sum = _mm256_set1_ps(logf(horizontal_sum(sum)));
    const auto shifted = [&](__m256 v) { return _mm256_sub_ps(_mm256_sub_ps(v, max), log_sum); };
    // With no list wanted, y is the only output and must not be null; the path below accepts a
    // null y.
    if (count < 1) {
        for (int64_t c = 0; c < whole; c += 8)
            _mm256_storeu_ps(y + c, shifted(_mm256_loadu_ps(x + c)));
        if (whole < n) {
            const __m256i mask = lane_mask(n - whole);
            _mm256_maskstore_ps(y + whole, mask, shifted(_mm256_maskload_ps(x + whole, mask)));
        }
        return 0;
    }
    // Once the list is full, most values are no better than its last entry:
    // four vectors at a time are tested together and skipped.
    TopValues top(count, top_values, top_indices);
    // base is added only to the scores offered to the list; y receives the plain
    // log-probabilities.
    const __m256 shift = _mm256_set1_ps(base);
    // Also stores to y, so it has to run for every position, even in vectors whose scores are then
    // skipped.
    const auto values_at = [&](int64_t c) {
        if (c + 8 <= n) {
            const __m256 v = shifted(_mm256_loadu_ps(x + c));
            if (y) _mm256_storeu_ps(y + c, v);
            return _mm256_add_ps(v, shift);
        }
        const __m256i mask = lane_mask(n - c);
        const __m256 v = shifted(_mm256_maskload_ps(x + c, mask));
        if (y) _mm256_maskstore_ps(y + c, mask, v);
        return _mm256_add_ps(v, shift);
    };
    // In the tail, masked-off lanes hold a meaningless score made from a loaded 0, and this keeps
    // them out of the list. With three values left the mask is binary 111.
    const auto valid_lanes = [&](int64_t c) { return c + 8 <= n ? 0xFF : (1 << (n - c)) - 1; };
    alignas(32) float lanes[8];
    const auto offer = [&](__m256 scores, int offered, int64_t c) {
        _mm256_store_ps(lanes, scores);
        // Visits the set bits from the lowest up, clearing one each time, so candidates are
        // offered in index order.
        for (; offered; offered &= offered - 1) {
            const int lane = __builtin_ctz(static_cast<unsigned>(offered));
            top.offer(lanes[lane], c + lane);
        }
    };
    // Strictly greater, so a later value equal to the last entry is not offered, and neither is a
    // NaN.
    const auto better = [](__m256 scores, __m256 bar) {
        return _mm256_movemask_ps(_mm256_cmp_ps(scores, bar, _CMP_GT_OQ));
    };
    int64_t c = 0;
    // Until the list is full there is no bar to test against, so every valid lane is offered.
    for (; c < n && !top.full(); c += 8) offer(values_at(c), valid_lanes(c), c);
    if (!top.full()) return top.size();  // fewer values than count
    __m256 bar = _mm256_set1_ps(top.last());
    // One combined test rejects 32 values at a time. The bar only changes when something is
    // offered, so skipping a group leaves it up to date.
    for (; c + 32 <= n; c += 32) {
        __m256 scores[4];
        int any = 0;
        for (int i = 0; i < 4; ++i) {
            scores[i] = values_at(c + 8 * i);
            any |= better(scores[i], bar);
        }
        if (!any) continue;
        // Each vector is tested again: an earlier one may have raised the bar.
        for (int i = 0; i < 4; ++i) {
            offer(scores[i], better(scores[i], bar), c + 8 * i);
            bar = _mm256_set1_ps(top.last());
        }
    }
    for (; c < n; c += 8) {
        const __m256 scores = values_at(c);
        // The valid-lane mask is needed here because this loop also takes the partial last vector.
        offer(scores, better(scores, bar) & valid_lanes(c), c);
        bar = _mm256_set1_ps(top.last());
    }
    return top.size();
}

void log_softmax(const float* x, int64_t n, float* y) {
    // A count of 0 takes the early return, so the null list pointers are never used.
    log_softmax_top(x, n, y, 0.0f, 0, nullptr, nullptr);
}

void layer_norm(const float* x, int64_t m, int64_t d, const float* gamma, const float* beta,
                float epsilon, float* y) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * d;
        // Σx and Σx² in double as in the reference table (each product of two
        // floats is exact in double), so int8 rounding ties fall the same way.
        __m256d sum = _mm256_setzero_pd(), squares = _mm256_setzero_pd();
        int64_t c = 0;
        // Only whole groups of four go through the vectors; the scalar loop further down adds up
        // to three leftover values to the same totals.
        for (; c + 4 <= d; c += 4) {
            const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(row + c));
            sum = _mm256_add_pd(sum, v);
            squares = _mm256_fmadd_pd(v, v, squares);
        }
        alignas(32) double lanes[4], square_lanes[4];
        _mm256_store_pd(lanes, sum);
        _mm256_store_pd(square_lanes, squares);
        double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        double total_squares = (square_lanes[0] + square_lanes[1]) + (square_lanes[2] + square_lanes[3]);
        for (; c < d; ++c) {
            total += row[c];
            total_squares += static_cast<double>(row[c]) * row[c];
        }
        const float mean = static_cast<float>(total) / static_cast<float>(d);
        // Variance as the mean of squares less the squared mean, from a single pass. For {1, 3}:
        // mean 2, squares 10 / 2 = 5, variance 5 - 4 = 1.
        const float one_pass = static_cast<float>(total_squares) / static_cast<float>(d) - mean * mean;
        // Rounding can leave a nearly constant row slightly below zero, which could make the
        // square root NaN.
        const float variance = one_pass < 0.0f ? 0.0f : one_pass;
        const __m256 mean_v = _mm256_set1_ps(mean);
        const __m256 inverse = _mm256_set1_ps(1.0f / sqrtf(variance + epsilon));
        for (c = 0; c < d; c += 8) {
            const __m256i mask = lane_mask(d - c);
            __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_maskload_ps(row + c, mask), mean_v), inverse);
            // Multiply and add are kept as two roundings; fusing them could change the last bit of
            // the output.
            v = _mm256_add_ps(_mm256_mul_ps(v, _mm256_maskload_ps(gamma + c, mask)), _mm256_maskload_ps(beta + c, mask));
            _mm256_maskstore_ps(y + i * d + c, mask, v);
        }
    }
}

void activation(Activation kind, float* x, int64_t n) {
    // Only relu is vectorised here; the other kinds go to the reference table.
    if (kind != Activation::relu) {
        reference().activation(kind, x, n);
        return;
    }
    for (int64_t c = 0; c < n; c += 8) {
        const __m256i mask = lane_mask(n - c);
        // Zero comes first so that a NaN input stays NaN, as in the GEMM epilogues.
        _mm256_maskstore_ps(x + c, mask, _mm256_max_ps(_mm256_setzero_ps(), _mm256_maskload_ps(x + c, mask)));
    }
}

// gemm_s8's pair: vpmaddwd on widened bytes (16 multiply-adds) and vpaddd,
// in ten independent chains. The multiply is written in assembly so that the
// compiler cannot take it, whose operands never change, out of the loop.
int64_t peak_s8_macs(int64_t iterations) {
    constexpr int chains = 10;
    __m256i acc[chains];
    // The starting values do not affect the returned count; each chain depends only on its own
    // previous sum.
    for (int c = 0; c < chains; ++c) acc[c] = _mm256_set1_epi32(c);
    const __m256i v = _mm256_set1_epi16(3);
    const __m256i w = _mm256_set1_epi16(-5);
    for (int64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 10
        for (int c = 0; c < chains; ++c) {
            __m256i products;
            asm volatile("vpmaddwd %2, %1, %0" : "=x"(products) : "x"(v), "x"(w));
            // Every lane gains 2 · 3 · -5 = -30 per step. Long runs wrap around, which this
            // intrinsic permits and which does not matter, since the sum itself is not returned.
            acc[c] = _mm256_add_epi32(acc[c], products);
        }
    }
    // Folding in every chain and writing a lane to a volatile keeps the additions from being
    // dropped as unused.
    __m256i sum = acc[0];
    for (int c = 1; c < chains; ++c) sum = _mm256_add_epi32(sum, acc[c]);
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    volatile int32_t sink = lanes[0];
    (void)sink;
    // Ten chains of 16 products each: 1000 iterations count as 160000 multiply-adds.
    return iterations * chains * 16;
}

}  // namespace
}  // namespace avx2

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The packing entries are null and must be tested before any call through them.
const KernelTable& avx2_table() {
    static const KernelTable table{
        .name = "avx2",
        .gemm_f32 = avx2::gemm_f32,
        .quantize_rows_s8 = avx2::quantize_rows_s8,
        .row_sums_s8 = avx2::row_sums_s8,
        .gemm_s8 = avx2::gemm_s8,
        .packed_s8_bytes = nullptr,  // every matrix as the model stores it
        .pack_s8 = nullptr,
        .packed_s8_row = nullptr,
        .gemm_s8_packed = nullptr,
        .dot_heads_f32 = avx2::dot_heads_f32,
        .weighted_sum_heads_f32 = avx2::weighted_sum_heads_f32,
        .softmax = avx2::softmax,
        .log_softmax = avx2::log_softmax,
        .log_softmax_top = avx2::log_softmax_top,
        .layer_norm = avx2::layer_norm,
        .activation = avx2::activation,
        .peak_s8_macs = avx2::peak_s8_macs,
    };
    return table;
}

}  // namespace nllb::kernels
