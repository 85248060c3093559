// The AVX-512 VNNI int8 GEMM over weights repacked once, when the model is
// loaded, into the layout its multiply-add wants (kernels/avx512_vnni_packed.h).
//
// vpdpbusd adds, in each of sixteen int32 lanes, four products of an unsigned
// byte by a signed byte. With weights stored [out, in] every output is a dot
// product along one register and needs a horizontal sum at the end of each
// tile, and each register of weights meets one output only. Repacked, one
// 64-byte load holds four consecutive inputs of sixteen consecutive outputs,
// and four bytes of an activation row, broadcast to every lane, meet all
// sixteen at once: the sums land in their outputs' lanes and go to memory as
// they are. The weights take the unsigned side (w + 128, stored that way), the
// activations the signed side, and 128·Σ_c q[i, c] comes off each row's sums:
// Σ_c q·(w + 128) − 128·Σ_c q = Σ_c q·w, exact in int32 for k ≤ 2^16
// (docs/model-format.md, Int8 linear layers), so the results are the bits of
// every other table.
#include "kernels/avx512_vnni_packed.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "kernels/avx512_vnni_ops.h"
#include "kernels/gemm_blocking.h"

namespace nllb::kernels::avx512_packed {
namespace {

constexpr int64_t panel_rows = 16;
constexpr int64_t group_bytes = 4;  // inputs per lane and multiply-add
constexpr int64_t line = 64;        // one group of one panel

// Register tiles over many activation rows: tile_rows rows by tile_panels
// panels, 24 sums, and per group of four inputs tile_panels weight loads and
// tile_rows four-byte broadcasts for 24 multiply-adds.
constexpr int tile_rows = 8;
constexpr int tile_panels = 3;
// Up to this many activation rows every panel is read once from start to end
// against all of them (decoding's shapes, bound by how fast weights arrive).
constexpr int streamed_rows = 4;
// Groups of four inputs per pass of the row tiles: 3 panels of 64 groups are
// 12 KiB, which with 64 activation rows' 16 KiB stays in a 32 KiB L1 cache.
constexpr int64_t chunk_groups = 64;

// Four bytes of an activation row in every lane.
inline __m512i broadcast_group(const int8_t* q) {
    int32_t value;
    std::memcpy(&value, q, sizeof value);
    return _mm512_set1_epi32(value);
}

// Sixteen outputs of one row from their sums, in the reference's order:
// (float(Σ q·w) · inverse_scale) / w_scale + bias, one division each, no
// fused multiply-add; then the epilogue.
struct Dequantize {
    const int32_t* q_sums;
    const float* inverse_scale;
    const float* w_scale;
    const float* bias;
    Epilogue epilogue;
    float* y;
    int64_t n;

    __attribute__((always_inline)) void operator()(__m512i sums, int64_t row, int64_t column) const {
        const __mmask16 mask = lane_mask(n - column);
        const __m512i exact = _mm512_sub_epi32(sums, _mm512_set1_epi32(q_sums[row] * 128));
        __m512 value = _mm512_mul_ps(_mm512_cvtepi32_ps(exact), _mm512_set1_ps(inverse_scale[row]));
        value = _mm512_div_ps(value, _mm512_mask_loadu_ps(_mm512_set1_ps(1.0f), mask, w_scale + column));
        if (bias) value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(mask, bias + column));
        if (epilogue == Epilogue::relu) value = _mm512_max_ps(_mm512_setzero_ps(), value);
        _mm512_mask_storeu_ps(y + row * n + column, mask, value);
    }
};

// rows (≤ streamed_rows) activation rows against one panel, read from start
// to end. A row of its own would make every multiply-add wait for the one
// before, so few rows split the groups between several independent sums.
template <int rows>
void streamed_panel(const int8_t* q, int64_t k, const uint8_t* panel, int64_t first_row, int64_t column,
                    const Dequantize& dequantize) {
    constexpr int splits = rows == 1 ? 4 : 2;
    __m512i acc[rows][splits];
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int s = 0; s < splits; ++s) acc[i][s] = _mm512_setzero_si512();
    const int64_t groups = k / group_bytes;
    const int64_t whole = groups / splits * splits;
    int64_t g = 0;
    for (; g < whole; g += splits) {
#pragma GCC unroll 4
        for (int s = 0; s < splits; ++s) {
            const uint8_t* p = panel + (g + s) * line;
            const __m512i weights = _mm512_loadu_si512(p);
            __builtin_prefetch(p + gemm_stream_prefetch_bytes);
#pragma GCC unroll 4
            for (int i = 0; i < rows; ++i)
                acc[i][s] = dpbusd(acc[i][s], weights, broadcast_group(q + i * k + (g + s) * group_bytes));
        }
    }
    for (; g < groups; ++g) {
        const __m512i weights = _mm512_loadu_si512(panel + g * line);
#pragma GCC unroll 4
        for (int i = 0; i < rows; ++i)
            acc[i][0] = dpbusd(acc[i][0], weights, broadcast_group(q + i * k + g * group_bytes));
    }
#pragma GCC unroll 4
    for (int i = 0; i < rows; ++i) {
        __m512i total = acc[i][0];
#pragma GCC unroll 4
        for (int s = 1; s < splits; ++s) total = _mm512_add_epi32(total, acc[i][s]);
        dequantize(total, first_row + i, column);
    }
}

void streamed_panel_any(int rows, const int8_t* q, int64_t k, const uint8_t* panel, int64_t first_row,
                        int64_t column, const Dequantize& dequantize) {
    switch (rows) {
        case 1: streamed_panel<1>(q, k, panel, first_row, column, dequantize); break;
        case 2: streamed_panel<2>(q, k, panel, first_row, column, dequantize); break;
        case 3: streamed_panel<3>(q, k, panel, first_row, column, dequantize); break;
        default: streamed_panel<4>(q, k, panel, first_row, column, dequantize); break;
    }
}

// One pass of a register tile of `rows` activation rows by `panels`
// consecutive panels over the groups [g0, g1) of its inputs. The sums so far
// wait in `partial` between passes, so that a chunk of the panels stays in
// the L1 cache while every row tile reads it.
struct TilePass {
    const int8_t* q;  // the tile's first activation row
    int64_t k;
    const uint8_t* panels;  // the tile's first panel
    int64_t panel_bytes;
    int64_t g0, g1;
    bool prefetch_next;  // fetch the next chunk of the panels into L2 meanwhile
    int32_t* partial;    // [rows][panels][16]
    bool first, last;    // of the passes over this tile's inputs
    int64_t first_row, column;
};

template <int rows, int panels>
void tile(const TilePass& pass, const Dequantize& dequantize) {
    __m512i acc[rows][panels];
#pragma GCC unroll 8
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int c = 0; c < panels; ++c)
            acc[i][c] = pass.first ? _mm512_setzero_si512()
                                   : _mm512_load_si512(pass.partial + (i * panels + c) * panel_rows);
    const int64_t chunk_bytes = (pass.g1 - pass.g0) * line;
    for (int64_t g = pass.g0; g < pass.g1; ++g) {
        __m512i weights[panels];
#pragma GCC unroll 4
        for (int c = 0; c < panels; ++c) {
            const uint8_t* p = pass.panels + c * pass.panel_bytes + g * line;
            weights[c] = _mm512_loadu_si512(p);
            if (pass.prefetch_next) _mm_prefetch(reinterpret_cast<const char*>(p + chunk_bytes), _MM_HINT_T1);
        }
#pragma GCC unroll 8
        for (int i = 0; i < rows; ++i) {
            const __m512i activations = broadcast_group(pass.q + i * pass.k + g * group_bytes);
#pragma GCC unroll 4
            for (int c = 0; c < panels; ++c) acc[i][c] = dpbusd(acc[i][c], weights[c], activations);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < rows; ++i)
#pragma GCC unroll 4
        for (int c = 0; c < panels; ++c) {
            if (pass.last) dequantize(acc[i][c], pass.first_row + i, pass.column + c * panel_rows);
            else _mm512_store_si512(pass.partial + (i * panels + c) * panel_rows, acc[i][c]);
        }
}

template <int rows>
void tile_panels_any(int panels, const TilePass& pass, const Dequantize& dequantize) {
    switch (panels) {
        case 1: tile<rows, 1>(pass, dequantize); break;
        case 2: tile<rows, 2>(pass, dequantize); break;
        default: tile<rows, 3>(pass, dequantize); break;
    }
}

void tile_any(int rows, int panels, const TilePass& pass, const Dequantize& dequantize) {
    switch (rows) {
        case 1: tile_panels_any<1>(panels, pass, dequantize); break;
        case 2: tile_panels_any<2>(panels, pass, dequantize); break;
        case 3: tile_panels_any<3>(panels, pass, dequantize); break;
        case 4: tile_panels_any<4>(panels, pass, dequantize); break;
        case 5: tile_panels_any<5>(panels, pass, dequantize); break;
        case 6: tile_panels_any<6>(panels, pass, dequantize); break;
        case 7: tile_panels_any<7>(panels, pass, dequantize); break;
        default: tile_panels_any<8>(panels, pass, dequantize); break;
    }
}

}  // namespace

int64_t packed_bytes(int64_t n, int64_t k) {
    if (n <= 0 || k <= 0 || k % group_bytes != 0 || k > (int64_t{1} << 16)) return 0;
    return round_up(n, panel_rows) * k;
}

void pack(const int8_t* w, int64_t n, int64_t k, uint8_t* packed, int32_t* row_sums) {
    const int64_t groups = k / group_bytes;
    const int64_t whole = groups / panel_rows * panel_rows;  // groups moved sixteen at a time
    const int64_t panels = round_up(n, panel_rows) / panel_rows;
    // Panels are independent: the threads take them in ranges. Within one,
    // sixteen rows' next 64 bytes are loaded, their 16 x 16 four-byte groups
    // transposed in registers, and written as sixteen consecutive lines; the
    // row sums come from the same loads.
    auto pack_panels = [&](int64_t first, int64_t last) {
        const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
        const __m512i ones = _mm512_set1_epi8(1);
        for (int64_t p = first; p < last; ++p) {
            uint8_t* out = packed + p * panel_rows * k;
            const int64_t rows = n - p * panel_rows < panel_rows ? n - p * panel_rows : panel_rows;
            const int8_t* source = w + p * panel_rows * k;
            __m512i sums[panel_rows];
            for (auto& sum : sums) sum = _mm512_setzero_si512();
            for (int64_t g0 = 0; g0 < whole; g0 += panel_rows) {
                __m512i r[panel_rows];
                for (int64_t j = 0; j < panel_rows; ++j) {
                    r[j] = j < rows ? _mm512_loadu_si512(source + j * k + g0 * group_bytes) : _mm512_setzero_si512();
                    sums[j] = dpbusd(sums[j], ones, r[j]);
                }
                __m512i a[panel_rows], b[panel_rows];
                for (int i = 0; i < 8; ++i) {
                    a[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
                    a[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
                }
                for (int i = 0; i < 4; ++i) {
                    b[4 * i] = _mm512_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
                    b[4 * i + 1] = _mm512_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
                    b[4 * i + 2] = _mm512_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
                    b[4 * i + 3] = _mm512_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
                }
                // b[4i + s] holds, in its 128-bit lane L, group 4L + s of rows 4i .. 4i + 3.
                for (int s = 0; s < 4; ++s) {
                    const __m512i c1 = _mm512_shuffle_i32x4(b[s], b[4 + s], 0x88);
                    const __m512i c2 = _mm512_shuffle_i32x4(b[s], b[4 + s], 0xDD);
                    const __m512i d1 = _mm512_shuffle_i32x4(b[8 + s], b[12 + s], 0x88);
                    const __m512i d2 = _mm512_shuffle_i32x4(b[8 + s], b[12 + s], 0xDD);
                    const __m512i lines[4] = {_mm512_shuffle_i32x4(c1, d1, 0x88), _mm512_shuffle_i32x4(c2, d2, 0x88),
                                              _mm512_shuffle_i32x4(c1, d1, 0xDD), _mm512_shuffle_i32x4(c2, d2, 0xDD)};
                    for (int lane = 0; lane < 4; ++lane)
                        _mm512_storeu_si512(out + (g0 + 4 * lane + s) * line, _mm512_xor_si512(lines[lane], flip));
                }
            }
            for (int64_t j = 0; j < panel_rows; ++j) {
                int32_t total = _mm512_reduce_add_epi32(sums[j]);
                for (int64_t g = whole; g < groups; ++g) {
                    uint32_t bytes = 0;
                    if (j < rows) {
                        std::memcpy(&bytes, source + j * k + g * group_bytes, sizeof bytes);
                        for (int64_t b = 0; b < group_bytes; ++b) total += source[j * k + g * group_bytes + b];
                    }
                    bytes ^= 0x80808080u;
                    std::memcpy(out + g * line + j * group_bytes, &bytes, sizeof bytes);
                }
                if (j < rows) row_sums[p * panel_rows + j] = total;
            }
        }
    };
    parallel_rows(panels, panel_rows * k, pack_panels);
}

void row(const uint8_t* packed, int64_t k, int64_t row, int8_t* out) {
    const int64_t groups = k / group_bytes;
    const auto* lanes = reinterpret_cast<const uint32_t*>(packed + row / panel_rows * panel_rows * k);
    const int64_t lane = row % panel_rows;
    for (int64_t g = 0; g < groups; ++g) {
        const uint32_t bytes = lanes[g * panel_rows + lane] ^ 0x80808080u;
        std::memcpy(out + g * group_bytes, &bytes, sizeof bytes);
    }
}

void gemm(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k, const uint8_t* packed,
          const float* w_scale, int64_t n, const float* bias, Epilogue epilogue, float* y) {
    // Σ_c q[i, c] per row, for the +128 of the weights to come off.
    alignas(64) int32_t sums_on_stack[256];
    std::unique_ptr<int32_t[]> sums_on_heap;
    int32_t* q_sums = sums_on_stack;
    if (m > 256) {
        sums_on_heap.reset(new int32_t[static_cast<size_t>(m)]);
        q_sums = sums_on_heap.get();
    }
    const __m512i ones = _mm512_set1_epi8(1);
    for (int64_t i = 0; i < m; ++i) {
        __m512i total = _mm512_setzero_si512();
        for (int64_t c = 0; c < k; c += 64) {
            const __mmask64 mask = byte_mask(k - c);
            total = dpbusd(total, ones, _mm512_maskz_loadu_epi8(mask, q + i * k + c));
        }
        q_sums[i] = _mm512_reduce_add_epi32(total);
    }
    const Dequantize dequantize{q_sums, inverse_scale, w_scale, bias, epilogue, y, n};
    const int64_t panel_bytes = k * panel_rows;
    const bool streamed = m <= streamed_rows;
    auto block = [&](int64_t m0, int64_t m1, int64_t n0, int64_t n1) {
        // n0 is a multiple of panel_rows (gemm_column_align); n1 too unless it is n.
        const int64_t first_panel = n0 / panel_rows;
        const int64_t end_panel = (n1 + panel_rows - 1) / panel_rows;
        const uint8_t* start = packed + first_panel * panel_bytes;
        if (streamed) {
            prefetch_bytes(start, start + (end_panel - first_panel) * panel_bytes, gemm_stream_prefetch_bytes);
            const int rows = static_cast<int>(m1 - m0);
            for (int64_t p = first_panel; p < end_panel; ++p)
                streamed_panel_any(rows, q + m0 * k, k, packed + p * panel_bytes, m0, p * panel_rows, dequantize);
            return;
        }
        prefetch_bytes(start, start + (end_panel - first_panel) * panel_bytes, tile_panels * panel_bytes);
        const int64_t groups = k / group_bytes;
        // Sums between passes: one tile's worth per row tile of the row block.
        alignas(64) int32_t partial[gemm_row_block / tile_rows][tile_rows * tile_panels * panel_rows];
        for (int64_t p = first_panel; p < end_panel; p += tile_panels) {
            const int panels = static_cast<int>(end_panel - p < tile_panels ? end_panel - p : tile_panels);
            for (int64_t g0 = 0; g0 < groups; g0 += chunk_groups) {
                const int64_t g1 = g0 + chunk_groups < groups ? g0 + chunk_groups : groups;
                for (int64_t i0 = m0; i0 < m1; i0 += tile_rows) {
                    const int rows = static_cast<int>(m1 - i0 < tile_rows ? m1 - i0 : tile_rows);
                    const TilePass pass{q + i0 * k, k, packed + p * panel_bytes, panel_bytes, g0, g1,
                                        i0 == m0, partial[(i0 - m0) / tile_rows], g0 == 0, g1 == groups,
                                        i0, p * panel_rows};
                    tile_any(rows, panels, pass, dequantize);
                }
            }
        }
    };
    run_blocked(m, n, k, block, streamed ? gemm_column_align : tile_panels * panel_rows);
}

}  // namespace nllb::kernels::avx512_packed
