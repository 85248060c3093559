// How the optimised attention kernels walk a query's key or value rows.
// Included only by the per-instruction-set files; everything here has internal
// linkage so that code compiled with one set of instruction flags can never be
// linked into a caller compiled for another.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nllb::kernels {
namespace {

// Keys handled together: each head's query is widened once per tile, the
// dots of a tile keep one accumulator per key so that their multiply-adds do
// not wait on each other, and a weighted sum loads and stores its outputs
// once per tile rather than once per key.
constexpr int attention_tile = 4;
// Rows prefetched ahead of the ones being read, and how much of each. The
// next row of a hypothesis may lie megabytes away, so nothing would fetch it
// before its first load; the start of it is enough, because reading a row
// start to end lets the hardware prefetcher stream the rest. Prefetching
// every line was slower on the 600M model's shapes: as fast when the rows
// come from memory, a third slower on the weighted sums when they are cached.
constexpr int64_t attention_prefetch_rows = 4;
constexpr int64_t attention_prefetch_bytes = 512;

// Where row t starts: at its listed offset, or t strides in.
inline const float* attention_row(const float* rows, const int64_t* offsets, int64_t stride,
                                  int64_t t) {
    return rows + (offsets ? offsets[t] : t * stride);
}

// Fetches the cache lines of the start of one row of width floats.
inline void prefetch_row_start(const float* row, int64_t width) {
    const auto end = reinterpret_cast<const char*>(row + width);
    const char* line =
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) & ~uintptr_t{63});
    for (const char* last = line + attention_prefetch_bytes; line < end && line < last; line += 64)
        __builtin_prefetch(line);
}

// Walks rows 0..count-1 once, in order: visit_tile(t, tile_rows) for each
// whole tile of attention_tile rows from t, then visit_one(t, row) for the
// rows left over. Each row's start is prefetched attention_prefetch_rows rows
// before its visit (the first ones before the walk starts).
template <typename VisitTile, typename VisitOne>
inline void walk_attention_rows(const float* rows, const int64_t* offsets, int64_t stride,
                                int64_t count, int64_t width, VisitTile&& visit_tile,
                                VisitOne&& visit_one) {
    int64_t prefetched = 0;
    const auto prefetch_before = [&](int64_t end) {
        for (; prefetched < end && prefetched < count; ++prefetched)
            prefetch_row_start(attention_row(rows, offsets, stride, prefetched), width);
    };
    int64_t t = 0;
    for (; t + attention_tile <= count; t += attention_tile) {
        prefetch_before(t + attention_tile + attention_prefetch_rows);
        const float* tile[attention_tile];
        for (int j = 0; j < attention_tile; ++j)
            tile[j] = attention_row(rows, offsets, stride, t + j);
        visit_tile(t, tile);
    }
    for (; t < count; ++t) {
        prefetch_before(t + 1 + attention_prefetch_rows);
        visit_one(t, attention_row(rows, offsets, stride, t));
    }
}

// Walks the rows as walk_attention_rows does and, at each tile or leftover
// row, visits every head in turn: visit_head(keys, t, rows, h) with keys a
// std::integral_constant of attention_tile or 1, the number of rows from t.
template <typename VisitHead>
inline void walk_attention_heads(const float* rows, const int64_t* offsets, int64_t stride,
                                 int64_t count, int64_t heads, int64_t head_dim,
                                 VisitHead&& visit_head) {
    walk_attention_rows(
        rows, offsets, stride, count, heads * head_dim,
        [&](int64_t t, const float* const* tile) {
            for (int64_t h = 0; h < heads; ++h)
                visit_head(std::integral_constant<int, attention_tile>{}, t, tile, h);
        },
        [&](int64_t t, const float* row) {
            for (int64_t h = 0; h < heads; ++h)
                visit_head(std::integral_constant<int, 1>{}, t, &row, h);
        });
}

}  // namespace
}  // namespace nllb::kernels
