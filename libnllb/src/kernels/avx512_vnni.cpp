// Kernels for CPUs with AVX-512 (F, BW, VL) and VNNI, compiled with those
// flags only in this file and reached only through dispatch.cpp after the CPU
// reported the features.
//
// Int8 GEMM: vpdpbusd multiplies unsigned by signed bytes, so the activations
// are flipped to q + 128 once per call, and 128·Σ_c w[j, c], from the row sums
// taken when the model was loaded, is subtracted again. This GEMM reads the
// model's [out, in] weights as they are in the mapped file; the table's
// packed GEMM (avx512_vnni_packed.cpp) reads them repacked.
// Sums are exact int32 (docs/model-format.md, Int8 linear layers).
#include <immintrin.h>

#include <math.h>
#include <cstdint>
#include <memory>

#include "kernels/attention_rows.h"
#include "kernels/avx512_vnni_ops.h"
#include "kernels/avx512_vnni_packed.h"
#include "kernels/gemm_blocking.h"
#include "kernels/kernels.h"
#include "kernels/tables.h"
#include "kernels/top_values.h"

namespace nllb::kernels {
namespace avx512 {
namespace {

// The float32 GEMM's register tiles.
constexpr int tile_rows = 4;     // rows of x per register tile
constexpr int tile_columns = 4;  // weight rows per register tile
constexpr int block_columns = gemm_column_align;

// The int8 GEMM's register tiles: 8 activation rows by 3 weight rows, 24
// accumulators, 11 loads per 24 multiply-adds (4 by 4: 8 per 16). Up to
// streamed_rows activation rows read each weight row whole instead.
constexpr int s8_tile_rows = 8;
constexpr int s8_tile_columns = 3;
constexpr int s8_block_columns = 48;  // a multiple of 3 and of gemm_column_align
constexpr int streamed_rows = 4;
// The first row tile over a block of weight rows prefetches this many weight
// rows ahead: the tiles after it read the block from the cache, so the
// prefetches must run further ahead than with one tile per block.
constexpr int64_t s8_prefetch_rows = 16;

// Four 16-lane int32 vectors to their four horizontal sums.
inline __m128i sum4(__m512i a, __m512i b, __m512i c, __m512i d) {
    const __m256i a2 = _mm256_add_epi32(_mm512_castsi512_si256(a), _mm512_extracti64x4_epi64(a, 1));
    const __m256i b2 = _mm256_add_epi32(_mm512_castsi512_si256(b), _mm512_extracti64x4_epi64(b, 1));
    const __m256i c2 = _mm256_add_epi32(_mm512_castsi512_si256(c), _mm512_extracti64x4_epi64(c, 1));
    const __m256i d2 = _mm256_add_epi32(_mm512_castsi512_si256(d), _mm512_extracti64x4_epi64(d, 1));
    const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a2, b2), _mm256_hadd_epi32(c2, d2));
    return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// ---- int8 GEMM -------------------------------------------------------------

// Σ (w + 128) by sums of absolute differences from zero, less 128 per weight.
void row_sums_s8(const int8_t* w, int64_t n, int64_t k, int32_t* sums) {
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const int64_t whole = k & ~int64_t{63};
    for (int64_t j = 0; j < n; ++j) {
        const int8_t* row = w + j * k;
        __m512i total = _mm512_setzero_si512();
        for (int64_t c = 0; c < whole; c += 64)
            total = _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_xor_si512(_mm512_loadu_si512(row + c), flip),
                                                            _mm512_setzero_si512()));
        int64_t sum = _mm512_reduce_add_epi64(total) - 128 * whole;
        for (int64_t c = whole; c < k; ++c) sum += row[c];
        sums[j] = static_cast<int32_t>(sum);
    }
}

// One 64-byte step of a register tile: the weight rows' bytes c..c+63 against
// the flipped activation rows'. Whole steps load without a mask (a per-step
// mask costs as many instructions as the multiply-adds); the tail step is
// masked, and its masked-off bytes, zeros on both sides, add nothing. The
// first row tile over a block of weight rows prefetches the rows ahead; the
// others find them in the cache.
template <int rows, int columns, bool prefetch, bool masked>
inline void tile_step(__m512i (&acc)[rows][s8_tile_columns], const uint8_t* u, const int8_t* w, int64_t k,
                      int64_t c, __mmask64 mask) {
    const auto load = [mask](const void* p) {
        if constexpr (masked) return _mm512_maskz_loadu_epi8(mask, p);
        else return _mm512_loadu_si512(p);
    };
    __m512i weights[columns];
#pragma GCC unroll 4
    for (int j = 0; j < columns; ++j) {
        weights[j] = load(w + j * k + c);
        if constexpr (prefetch) __builtin_prefetch(w + (j + s8_prefetch_rows) * k + c);
    }
#pragma GCC unroll 8
    for (int i = 0; i < rows; ++i) {
        const __m512i activations = load(u + i * k + c);
#pragma GCC unroll 4
        for (int j = 0; j < columns; ++j) acc[i][j] = dpbusd(acc[i][j], activations, weights[j]);
    }
}

// sums[i * s8_block_columns + j] = Σ_c (q[i, c] + 128)·w[j, c] for the tile
// (wrapping int32 arithmetic; the result after the row sums come off is exact
// while |Σ q·w| < 2^31, which k <= 2^16 guarantees).
template <int rows, int columns, bool prefetch>
void dot_tile_s8(const uint8_t* u, int64_t k, const int8_t* w, int32_t* sums) {
    // Always three columns wide so the unused ones are plain zeros at the
    // reduction (which stores only the used ones); every loop is unrolled so
    // the arrays live in registers.
    __m512i acc[rows][s8_tile_columns];
#pragma GCC unroll 4
    for (int j = 0; j < s8_tile_columns; ++j)
#pragma GCC unroll 8
        for (int i = 0; i < rows; ++i) acc[i][j] = _mm512_setzero_si512();
    const int64_t whole = k & ~int64_t{63};
    for (int64_t c = 0; c < whole; c += 64) tile_step<rows, columns, prefetch, false>(acc, u, w, k, c, 0);
    if (whole < k) tile_step<rows, columns, prefetch, true>(acc, u, w, k, whole, byte_mask(k - whole));
    const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int i = 0; i < rows; ++i)
        _mm_mask_storeu_epi32(sums + i * s8_block_columns, (1 << columns) - 1,
                              sum4(acc[i][0], acc[i][1], acc[i][2], zero));
}

template <int rows, bool prefetch>
void dot_tile_s8_columns(int columns, const uint8_t* u, int64_t k, const int8_t* w, int32_t* sums) {
    switch (columns) {
        case 1: dot_tile_s8<rows, 1, prefetch>(u, k, w, sums); break;
        case 2: dot_tile_s8<rows, 2, prefetch>(u, k, w, sums); break;
        default: dot_tile_s8<rows, 3, prefetch>(u, k, w, sums); break;
    }
}

template <bool prefetch>
void dot_tile_s8_any(int rows, int columns, const uint8_t* u, int64_t k, const int8_t* w, int32_t* sums) {
    switch (rows) {
        case 1: dot_tile_s8_columns<1, prefetch>(columns, u, k, w, sums); break;
        case 2: dot_tile_s8_columns<2, prefetch>(columns, u, k, w, sums); break;
        case 3: dot_tile_s8_columns<3, prefetch>(columns, u, k, w, sums); break;
        case 4: dot_tile_s8_columns<4, prefetch>(columns, u, k, w, sums); break;
        case 5: dot_tile_s8_columns<5, prefetch>(columns, u, k, w, sums); break;
        case 6: dot_tile_s8_columns<6, prefetch>(columns, u, k, w, sums); break;
        case 7: dot_tile_s8_columns<7, prefetch>(columns, u, k, w, sums); break;
        default: dot_tile_s8_columns<8, prefetch>(columns, u, k, w, sums); break;
    }
}

// The same sums for one weight row, read from start to end, against up to
// four activation rows: decoding's shapes, where every weight is used by so
// few rows that the GEMM runs at the speed the weights arrive, and a single
// sequential stream per thread is what memory delivers fastest. A row of its
// own would make every multiply-add wait for the one before, so one or two
// activation rows split the columns between four independent sums.
template <int rows>
void dot_row_s8(const uint8_t* u, int64_t k, const int8_t* w, int32_t* sums) {
    constexpr int splits = rows == 1 ? 4 : 2;
    __m512i acc[rows][splits];
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int s = 0; s < splits; ++s) acc[i][s] = _mm512_setzero_si512();
    const int64_t whole = k / (64 * splits) * (64 * splits);
    int64_t c = 0;
    for (; c < whole; c += 64 * splits) {
#pragma GCC unroll 4
        for (int s = 0; s < splits; ++s) {
            const int8_t* p = w + c + 64 * s;
            const __m512i weights = _mm512_loadu_si512(p);
            __builtin_prefetch(p + gemm_stream_prefetch_bytes);
#pragma GCC unroll 4
            for (int i = 0; i < rows; ++i)
                acc[i][s] = dpbusd(acc[i][s], _mm512_loadu_si512(u + i * k + c + 64 * s), weights);
        }
    }
    for (; c < k; c += 64) {
        const __mmask64 mask = byte_mask(k - c);
        const __m512i weights = _mm512_maskz_loadu_epi8(mask, w + c);
#pragma GCC unroll 4
        for (int i = 0; i < rows; ++i)
            acc[i][0] = dpbusd(acc[i][0], _mm512_maskz_loadu_epi8(mask, u + i * k + c), weights);
    }
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i) {
        __m512i total = acc[i][0];
#pragma GCC unroll 4
        for (int s = 1; s < splits; ++s) total = _mm512_add_epi32(total, acc[i][s]);
        sums[i * s8_block_columns] = _mm512_reduce_add_epi32(total);
    }
}

void dot_row_s8_any(int rows, const uint8_t* u, int64_t k, const int8_t* w, int32_t* sums) {
    switch (rows) {
        case 1: dot_row_s8<1>(u, k, w, sums); break;
        case 2: dot_row_s8<2>(u, k, w, sums); break;
        case 3: dot_row_s8<3>(u, k, w, sums); break;
        default: dot_row_s8<4>(u, k, w, sums); break;
    }
}

// y = (float(acc - 128·Σw) · inverse_scale) / w_scale + bias, then the
// epilogue, in the reference's order: one division per value, no fused
// multiply-add.
void dequantize_row(const int32_t* sums, const int32_t* w_row_sums, int64_t count, float inverse_scale,
                    const float* w_scale, const float* bias, Epilogue epilogue, float* y) {
    for (int64_t c = 0; c < count; c += 16) {
        const __mmask16 mask = lane_mask(count - c);
        const __m512i acc = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(mask, sums + c),
                                             _mm512_slli_epi32(_mm512_maskz_loadu_epi32(mask, w_row_sums + c), 7));
        __m512 value = _mm512_mul_ps(_mm512_cvtepi32_ps(acc), _mm512_set1_ps(inverse_scale));
        value = _mm512_div_ps(value, _mm512_mask_loadu_ps(_mm512_set1_ps(1.0f), mask, w_scale + c));
        if (bias) value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(mask, bias + c));
        if (epilogue == Epilogue::relu) value = _mm512_max_ps(_mm512_setzero_ps(), value);
        _mm512_mask_storeu_ps(y + c, mask, value);
    }
}

void gemm_s8(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k, const int8_t* w,
             const float* w_scale, const int32_t* w_row_sums, int64_t n, const float* bias,
             Epilogue epilogue, float* y) {
    if (k > (int64_t{1} << 16)) {
        // Beyond any model's width; the int32 tile sums could wrap.
        reference().gemm_s8(q, inverse_scale, m, k, w, w_scale, w_row_sums, n, bias, epilogue, y);
        return;
    }
    // The activations are flipped once here rather than at every tile or
    // weight row that meets them, into a buffer 64-byte aligned so that no
    // load of them straddles two cache lines: on the stack for decoding's few
    // rows, on the heap for more (not thread_local: one with a destructor
    // keeps dlclose from unloading the library).
    alignas(64) uint8_t on_stack[streamed_rows * 4096];
    std::unique_ptr<uint8_t[]> on_heap;  // left uninitialised: every byte is written below
    uint8_t* u = on_stack;
    if (m * k > static_cast<int64_t>(sizeof on_stack)) {
        on_heap.reset(new uint8_t[static_cast<size_t>(m * k + 63)]);
        u = on_heap.get() + (64 - reinterpret_cast<uintptr_t>(on_heap.get()) % 64) % 64;
    }
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    for (int64_t c = 0; c < m * k; c += 64) {
        const __mmask64 mask = byte_mask(m * k - c);
        _mm512_mask_storeu_epi8(u + c, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, q + c), flip));
    }
    // Up to streamed_rows rows, every weight row is read whole against all of them.
    const bool streamed = m <= streamed_rows;
    auto block = [&](int64_t m0, int64_t m1, int64_t n0, int64_t n1) {
        if (streamed) prefetch_bytes(w + n0 * k, w + n1 * k, gemm_stream_prefetch_bytes);
        else prefetch_bytes(w + n0 * k, w + n1 * k, s8_prefetch_rows * k);
        alignas(64) int32_t sums[s8_tile_rows * s8_block_columns];
        // Turns the sums of activation rows first..first+rows-1 against the
        // block's weight rows b0..b0+width-1 into outputs.
        const auto dequantize_rows = [&](int64_t first, int rows, int64_t b0, int64_t width) {
            for (int r = 0; r < rows; ++r)
                dequantize_row(sums + r * s8_block_columns, w_row_sums + b0, width, inverse_scale[first + r],
                               w_scale + b0, bias ? bias + b0 : nullptr, epilogue, y + (first + r) * n + b0);
        };
        for (int64_t b0 = n0; b0 < n1; b0 += s8_block_columns) {
            const int64_t width = n1 - b0 < s8_block_columns ? n1 - b0 : s8_block_columns;
            if (streamed) {
                const int rows = static_cast<int>(m1 - m0);
                for (int64_t j = 0; j < width; ++j)
                    dot_row_s8_any(rows, u + m0 * k, k, w + (b0 + j) * k, sums + j);
                dequantize_rows(m0, rows, b0, width);
                continue;
            }
            for (int64_t i0 = m0; i0 < m1; i0 += s8_tile_rows) {
                const int rows = static_cast<int>(m1 - i0 < s8_tile_rows ? m1 - i0 : s8_tile_rows);
                for (int64_t j = 0; j < width; j += s8_tile_columns) {
                    const int columns = static_cast<int>(width - j < s8_tile_columns ? width - j : s8_tile_columns);
                    if (i0 == m0)
                        dot_tile_s8_any<true>(rows, columns, u + i0 * k, k, w + (b0 + j) * k, sums + j);
                    else
                        dot_tile_s8_any<false>(rows, columns, u + i0 * k, k, w + (b0 + j) * k, sums + j);
                }
                dequantize_rows(i0, rows, b0, width);
            }
        }
    };
    run_blocked(m, n, k, block);
}

// ---- float32 GEMM ----------------------------------------------------------

// Sums in float32, sixteen lanes per weight row, as kernels.h sets for every
// table.
template <int rows, int columns>
void dot_tile_f32(const float* x, int64_t k, const float* w, float* sums) {
    __m512 acc[rows][4];
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) acc[i][j] = _mm512_setzero_ps();
    for (int64_t c = 0; c < k; c += 16) {
        const __mmask16 mask = lane_mask(k - c);
        __m512 weights[columns];
        #pragma GCC unroll 4
        for (int j = 0; j < columns; ++j) {
            weights[j] = _mm512_maskz_loadu_ps(mask, w + j * k + c);
            __builtin_prefetch(w + (j + gemm_prefetch_rows) * k + c);
        }
        #pragma GCC unroll 4
        for (int i = 0; i < rows; ++i) {
            const __m512 v = _mm512_maskz_loadu_ps(mask, x + i * k + c);
            #pragma GCC unroll 4
            for (int j = 0; j < columns; ++j) acc[i][j] = _mm512_fmadd_ps(v, weights[j], acc[i][j]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) sums[i * block_columns + j] = _mm512_reduce_add_ps(acc[i][j]);
}

template <int rows>
void dot_tile_f32_columns(int columns, const float* x, int64_t k, const float* w, float* sums) {
    switch (columns) {
        case 1: dot_tile_f32<rows, 1>(x, k, w, sums); break;
        case 2: dot_tile_f32<rows, 2>(x, k, w, sums); break;
        case 3: dot_tile_f32<rows, 3>(x, k, w, sums); break;
        default: dot_tile_f32<rows, 4>(x, k, w, sums); break;
    }
}

void dot_tile_f32_any(int rows, int columns, const float* x, int64_t k, const float* w, float* sums) {
    switch (rows) {
        case 1: dot_tile_f32_columns<1>(columns, x, k, w, sums); break;
        case 2: dot_tile_f32_columns<2>(columns, x, k, w, sums); break;
        case 3: dot_tile_f32_columns<3>(columns, x, k, w, sums); break;
        default: dot_tile_f32_columns<4>(columns, x, k, w, sums); break;
    }
}

void gemm_f32(const float* x, int64_t m, int64_t k, const float* w, int64_t n, const float* bias,
              Epilogue epilogue, float* y) {
    auto block = [&](int64_t m0, int64_t m1, int64_t n0, int64_t n1) {
        prefetch_first_rows(w, n0, n1, k);
        alignas(64) float sums[tile_rows * block_columns];
        for (int64_t b0 = n0; b0 < n1; b0 += block_columns) {
            const int64_t width = n1 - b0 < block_columns ? n1 - b0 : block_columns;
            const __mmask16 mask = lane_mask(width);
            for (int64_t i0 = m0; i0 < m1; i0 += tile_rows) {
                const int rows = static_cast<int>(m1 - i0 < tile_rows ? m1 - i0 : tile_rows);
                for (int64_t j = 0; j < width; j += tile_columns) {
                    const int columns = static_cast<int>(width - j < tile_columns ? width - j : tile_columns);
                    dot_tile_f32_any(rows, columns, x + i0 * k, k, w + (b0 + j) * k, sums + j);
                }
                for (int r = 0; r < rows; ++r) {
                    __m512 value = _mm512_maskz_loadu_ps(mask, sums + r * block_columns);
                    if (bias) value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(mask, bias + b0));
                    if (epilogue == Epilogue::relu) value = _mm512_max_ps(_mm512_setzero_ps(), value);
                    _mm512_mask_storeu_ps(y + (i0 + r) * n + b0, mask, value);
                }
            }
        }
    };
    run_blocked(m, n, k, block);
}

// ---- activation quantization -----------------------------------------------

void quantize_rows_s8(const float* x, int64_t m, int64_t k, bool round_to_nearest, int8_t* q,
                      float* inverse_scale) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * k;
        // max ignores NaN lanes as the reference's std::max does (second operand wins).
        __m512 amax = _mm512_setzero_ps();
        for (int64_t c = 0; c < k; c += 16) {
            const __m512 v = _mm512_maskz_loadu_ps(lane_mask(k - c), row + c);
            amax = _mm512_max_ps(_mm512_abs_ps(v), amax);
        }
        const float row_max = _mm512_reduce_max_ps(amax);
        const float scale = row_max != 0.0f ? 127.0f / row_max : 1.0f;
        inverse_scale[i] = 1.0f / scale;
        const __m512 s = _mm512_set1_ps(scale);
        const __m512 shift = _mm512_set1_ps(128.0f);
        const __m512 low = _mm512_set1_ps(-128.0f), high = _mm512_set1_ps(127.0f);
        for (int64_t c = 0; c < k; c += 16) {
            const __mmask16 mask = lane_mask(k - c);
            __m512 v = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + c), s);
            if (round_to_nearest) {
                // Shifted rounding (docs/model-format.md, Int8 linear layers):
                // fl(x·s) + 128 rounded half to even.
                v = _mm512_roundscale_ps(_mm512_add_ps(v, shift), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                v = _mm512_sub_ps(v, shift);
            } else {
                v = _mm512_roundscale_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            }
            v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v);  // NaN becomes 0
            v = _mm512_min_ps(_mm512_max_ps(v, low), high);
            _mm512_mask_cvtepi32_storeu_epi8(q + i * k + c, mask, _mm512_cvtps_epi32(v));
        }
    }
}

// ---- softmax, layer norm, activations --------------------------------------

// exp with a few ulp of error, over the whole float range: Cody-Waite
// reduction to r in [-ln2/2, ln2/2], a degree-6 polynomial, and scalef for
// 2^n, which also gives the right denormals and zeros.
inline __m512 exp_ps(__m512 x) {
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-104.0f)), _mm512_set1_ps(88.8f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_scalef_ps(p, n);
}

float row_max(const float* x, int64_t n) {
    __m512 max = _mm512_set1_ps(-INFINITY);
    for (int64_t c = 0; c < n; c += 16)
        max = _mm512_max_ps(_mm512_mask_loadu_ps(max, lane_mask(n - c), x + c), max);
    return _mm512_reduce_max_ps(max);
}

inline __mmask8 double_lanes(int64_t remaining) {
    return remaining >= 8 ? __mmask8(0xFF) : __mmask8((1u << remaining) - 1);
}

inline __m512d load_widened_pd(const float* p, __mmask8 mask) {
    return _mm512_cvtps_pd(_mm256_maskz_loadu_ps(mask, p));
}

// One head's dots with `keys` rows, its columns from `column` on: the query
// is widened once for all of them, and each row has its own accumulator
// (eight lanes of double).
template <int keys>
inline void dot_head(const float* query, const float* const* rows, int64_t column, int64_t head_dim,
                     float scale, float* scores) {
    __m512d acc[keys];
#pragma GCC unroll 4
    for (int j = 0; j < keys; ++j) acc[j] = _mm512_setzero_pd();
    for (int64_t c = 0; c < head_dim; c += 8) {
        const __mmask8 mask = double_lanes(head_dim - c);
        const __m512d x = load_widened_pd(query + column + c, mask);
#pragma GCC unroll 4
        for (int j = 0; j < keys; ++j)
            acc[j] = _mm512_fmadd_pd(x, load_widened_pd(rows[j] + column + c, mask), acc[j]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < keys; ++j)
        scores[j] = static_cast<float>(_mm512_reduce_add_pd(acc[j])) * scale;
}

void dot_heads_f32(const float* query, const float* rows, const int64_t* offsets, int64_t stride,
                   int64_t count, int64_t heads, int64_t head_dim, float scale, float* scores,
                   int64_t score_stride) {
    walk_attention_heads(rows, offsets, stride, count, heads, head_dim,
                         [&](auto keys, int64_t t, const float* const* tile, int64_t h) {
                             dot_head<decltype(keys)::value>(query, tile, h * head_dim, head_dim, scale,
                                                             scores + h * score_stride + t);
                         });
}

// Adds one head's values of `keys` rows, weighted, to its outputs (columns
// from `column` on): sixteen outputs at a time stay in a register across the
// rows. Multiply and add stay two roundings (no fused multiply-add).
template <int keys>
inline void add_weighted_head(const float* weights, const float* const* rows, int64_t column,
                              int64_t head_dim, float* out) {
    __m512 w[keys];
#pragma GCC unroll 4
    for (int j = 0; j < keys; ++j) w[j] = _mm512_set1_ps(weights[j]);
    for (int64_t c = 0; c < head_dim; c += 16) {
        const __mmask16 mask = lane_mask(head_dim - c);
        __m512 sum = _mm512_maskz_loadu_ps(mask, out + column + c);
#pragma GCC unroll 4
        for (int j = 0; j < keys; ++j)
            sum = _mm512_add_ps(
                sum, _mm512_mul_ps(w[j], _mm512_maskz_loadu_ps(mask, rows[j] + column + c)));
        _mm512_mask_storeu_ps(out + column + c, mask, sum);
    }
}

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
        const __m512 max = _mm512_set1_ps(row_max(row, n));
        __m512 sum = _mm512_setzero_ps();
        for (int64_t c = 0; c < n; c += 16) {
            const __mmask16 mask = lane_mask(n - c);
            const __m512 e = exp_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, row + c), max));
            sum = _mm512_add_ps(sum, _mm512_maskz_mov_ps(mask, e));
            _mm512_mask_storeu_ps(row + c, mask, e);
        }
        const __m512 total = _mm512_set1_ps(_mm512_reduce_add_ps(sum));
        for (int64_t c = 0; c < n; c += 16) {
            const __mmask16 mask = lane_mask(n - c);
            _mm512_mask_storeu_ps(row + c, mask, _mm512_div_ps(_mm512_maskz_loadu_ps(mask, row + c), total));
        }
    }
}

int64_t log_softmax_top(const float* x, int64_t n, float* y, float base, int64_t count,
                        float* top_values, int64_t* top_indices) {
    const float max_value = row_max(x, n);
    const __m512 max = _mm512_set1_ps(max_value);
    __m512 sum = _mm512_setzero_ps();
    for (int64_t c = 0; c < n; c += 16) {
        const __mmask16 mask = lane_mask(n - c);
        const __m512 e = exp_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + c), max));
        sum = _mm512_add_ps(sum, _mm512_maskz_mov_ps(mask, e));
    }
    const __m512 log_sum = _mm512_set1_ps(logf(_mm512_reduce_add_ps(sum)));
    if (count < 1) {
        for (int64_t c = 0; c < n; c += 16) {
            const __mmask16 mask = lane_mask(n - c);
            const __m512 v =
                _mm512_sub_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + c), max), log_sum);
            _mm512_mask_storeu_ps(y + c, mask, v);
        }
        return 0;
    }
    // Once the list is full, most values are no better than its last entry:
    // four vectors at a time are tested together and skipped.
    TopValues top(count, top_values, top_indices);
    const __m512 shift = _mm512_set1_ps(base);
    const auto values_at = [&](int64_t c, __mmask16 mask) {
        const __m512 v = _mm512_sub_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + c), max), log_sum);
        if (y) _mm512_mask_storeu_ps(y + c, mask, v);
        return _mm512_add_ps(v, shift);
    };
    alignas(64) float lanes[16];
    const auto offer = [&](__m512 scores, __mmask16 offered, int64_t c) {
        _mm512_store_ps(lanes, scores);
        for (; offered; offered &= static_cast<__mmask16>(offered - 1)) {
            const int lane = __builtin_ctz(offered);
            top.offer(lanes[lane], c + lane);
        }
    };
    int64_t c = 0;
    for (; c < n && !top.full(); c += 16) {
        const __mmask16 mask = lane_mask(n - c);
        offer(values_at(c, mask), mask, c);
    }
    if (!top.full()) return top.size();  // fewer values than count
    __m512 bar = _mm512_set1_ps(top.last());
    for (; c + 64 <= n; c += 64) {
        __m512 scores[4];
        __mmask16 better[4];
        for (int i = 0; i < 4; ++i) {
            scores[i] = values_at(c + 16 * i, __mmask16(0xFFFF));
            better[i] = _mm512_cmp_ps_mask(scores[i], bar, _CMP_GT_OQ);
        }
        if (!(better[0] | better[1] | better[2] | better[3])) continue;
        // Each vector is tested again: an earlier one may have raised the bar.
        for (int i = 0; i < 4; ++i) {
            offer(scores[i], _mm512_cmp_ps_mask(scores[i], bar, _CMP_GT_OQ), c + 16 * i);
            bar = _mm512_set1_ps(top.last());
        }
    }
    for (; c < n; c += 16) {
        const __mmask16 mask = lane_mask(n - c);
        const __m512 scores = values_at(c, mask);
        offer(scores, _mm512_mask_cmp_ps_mask(mask, scores, bar, _CMP_GT_OQ), c);
        bar = _mm512_set1_ps(top.last());
    }
    return top.size();
}

void log_softmax(const float* x, int64_t n, float* y) {
    log_softmax_top(x, n, y, 0.0f, 0, nullptr, nullptr);
}

void layer_norm(const float* x, int64_t m, int64_t d, const float* gamma, const float* beta,
                float epsilon, float* y) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * d;
        // Σx and Σx² in double as in the reference table (each product of two
        // floats is exact in double), so int8 rounding ties fall the same way.
        __m512d sum = _mm512_setzero_pd(), squares = _mm512_setzero_pd();
        for (int64_t c = 0; c < d; c += 8) {
            const int64_t left = d - c;
            const __mmask8 mask = left >= 8 ? __mmask8(0xFF) : __mmask8((1u << left) - 1);
            const __m512d v = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(mask, row + c));
            sum = _mm512_add_pd(sum, v);
            squares = _mm512_fmadd_pd(v, v, squares);
        }
        const float mean = static_cast<float>(_mm512_reduce_add_pd(sum)) / static_cast<float>(d);
        const float one_pass =
            static_cast<float>(_mm512_reduce_add_pd(squares)) / static_cast<float>(d) - mean * mean;
        const float variance = one_pass < 0.0f ? 0.0f : one_pass;
        const __m512 mean_v = _mm512_set1_ps(mean);
        const __m512 inverse = _mm512_set1_ps(1.0f / sqrtf(variance + epsilon));
        for (int64_t c = 0; c < d; c += 16) {
            const __mmask16 mask = lane_mask(d - c);
            __m512 v = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, row + c), mean_v), inverse);
            v = _mm512_add_ps(_mm512_mul_ps(v, _mm512_maskz_loadu_ps(mask, gamma + c)),
                              _mm512_maskz_loadu_ps(mask, beta + c));
            _mm512_mask_storeu_ps(y + i * d + c, mask, v);
        }
    }
}

void activation(Activation kind, float* x, int64_t n) {
    if (kind != Activation::relu) {
        reference().activation(kind, x, n);
        return;
    }
    for (int64_t c = 0; c < n; c += 16) {
        const __mmask16 mask = lane_mask(n - c);
        _mm512_mask_storeu_ps(x + c, mask, _mm512_max_ps(_mm512_setzero_ps(), _mm512_maskz_loadu_ps(mask, x + c)));
    }
}

// Twelve independent vpdpbusd chains of 64 multiply-adds: more chains than
// the instruction's latency times its throughput, so none waits on its sum.
int64_t peak_s8_macs(int64_t iterations) {
    constexpr int chains = 12;
    __m512i acc[chains];
    for (int c = 0; c < chains; ++c) acc[c] = _mm512_set1_epi32(c);
    const __m512i u = _mm512_set1_epi8(3);
    const __m512i w = _mm512_set1_epi8(-5);
    for (int64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 12
        for (int c = 0; c < chains; ++c) acc[c] = dpbusd(acc[c], u, w);
    }
    __m512i sum = acc[0];
    for (int c = 1; c < chains; ++c) sum = _mm512_add_epi32(sum, acc[c]);
    volatile int32_t sink = _mm512_reduce_add_epi32(sum);
    (void)sink;
    return iterations * chains * 64;
}

}  // namespace
}  // namespace avx512

const KernelTable& avx512_vnni_table() {
    static const KernelTable table{
        .name = "avx512_vnni",
        .gemm_f32 = avx512::gemm_f32,
        .quantize_rows_s8 = avx512::quantize_rows_s8,
        .row_sums_s8 = avx512::row_sums_s8,
        .gemm_s8 = avx512::gemm_s8,
        .packed_s8_bytes = avx512_packed::packed_bytes,
        .pack_s8 = avx512_packed::pack,
        .packed_s8_row = avx512_packed::row,
        .gemm_s8_packed = avx512_packed::gemm,
        .dot_heads_f32 = avx512::dot_heads_f32,
        .weighted_sum_heads_f32 = avx512::weighted_sum_heads_f32,
        .softmax = avx512::softmax,
        .log_softmax = avx512::log_softmax,
        .log_softmax_top = avx512::log_softmax_top,
        .layer_norm = avx512::layer_norm,
        .activation = avx512::activation,
        .peak_s8_macs = avx512::peak_s8_macs,
    };
    return table;
}

}  // namespace nllb::kernels
