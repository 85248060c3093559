// How the optimised GEMMs cut y[m, n] into tasks for the thread pool. Included
// only by the per-instruction-set files; everything here has internal linkage
// so that code compiled with one set of instruction flags can never be linked
// into a caller compiled for another.
#pragma once

#include <cstdint>

#include "kernels/stealing_ranges.h"
#include "kernels/thread_pool.h"

namespace nllb::kernels {
namespace {

// Rows of x processed together: their quantized or float rows stay in the
// core's L2 cache while the weight rows stream past them once.
constexpr int64_t gemm_row_block = 64;
// Weight rows handed out together: a multiple of every tile width.
constexpr int64_t gemm_column_align = 16;
// Tiles prefetch the weight rows this many rows ahead of the ones they read.
// A tile reads a few rows that are short for a stream (1 to 4 KiB), too short
// for the hardware prefetcher to train on, so without this a decoding step
// waits on memory latency instead of using the memory's bandwidth.
constexpr int64_t gemm_prefetch_rows = 8;
// A GEMM that reads each weight row from start to end prefetches this far
// ahead in the stream: far enough to cover the memory's latency at full
// bandwidth, near enough that what it fetches is still in the cache when read.
constexpr int64_t gemm_stream_prefetch_bytes = 4096;
// Below this many multiply-adds waking another thread costs more than it saves.
constexpr int64_t gemm_parallel_work = int64_t{1} << 17;

inline int64_t round_up(int64_t value, int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Prefetches [begin, end) up to its first `bytes` bytes: the start of a
// stream, before the loop that reads it prefetches ahead of itself.
template <typename T>
inline void prefetch_bytes(const T* begin, const T* end, int64_t bytes) {
    const char* first = reinterpret_cast<const char*>(begin);
    const char* last = reinterpret_cast<const char*>(end);
    if (last - first > bytes) last = first + bytes;
    for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
}

// The first rows of a range [first, last) of weight rows, fetched before its
// tiles start to prefetch ahead of themselves.
template <typename T>
inline void prefetch_first_rows(const T* w, int64_t first, int64_t last, int64_t k) {
    prefetch_bytes(w + first * k, w + last * k, gemm_prefetch_rows * k * static_cast<int64_t>(sizeof(T)));
}

// A decoding shape's weight rows are claimed this many bytes at a time: a
// claim costs one atomic operation, and what a thread leaves unclaimed when the
// OS deschedules it is at most this much per unit it holds.
constexpr int64_t gemm_claim_bytes = int64_t{64} << 10;

// Calls block(m0, m1, n0, n1) over a grid covering [0, m) x [0, n). Decoding
// shapes (one row block) give each thread one contiguous range of weight rows
// (StealingRanges). Larger shapes split both ways into tasks the threads take
// in turn.
// Column ranges start at multiples of column_align (a multiple of
// gemm_column_align: a GEMM whose register tiles are wider asks for their width,
// so that no range ends in a narrow tile).
template <typename Block>
void run_blocked(int64_t m, int64_t n, int64_t k, Block& block, int64_t column_align = gemm_column_align) {
    if (m <= 0 || n <= 0) return;
    const int threads = m * n * k >= gemm_parallel_work ? call_threads() : 1;
    const int64_t row_blocks = (m + gemm_row_block - 1) / gemm_row_block;
    if (row_blocks == 1) {
        if (threads == 1) {
            block(int64_t{0}, m, int64_t{0}, n);
            return;
        }
        const int ranges =
            threads < StealingRanges::max_ranges ? threads : StealingRanges::max_ranges;
        const int64_t unit = round_up((gemm_claim_bytes + k - 1) / k, column_align);
        StealingRanges stealing((n + unit - 1) / unit, ranges);
        auto task = [&](int64_t range) {
            stealing.run(static_cast<int>(range), [&](int64_t u) {
                const int64_t n0 = u * unit, n1 = n0 + unit < n ? n0 + unit : n;
                block(int64_t{0}, m, n0, n1);
            });
        };
        parallel_for(ranges, task);
        return;
    }
    const int64_t tasks_wanted = threads > 1 ? int64_t{4} * threads : 1;
    int64_t chunk = round_up((n + tasks_wanted - 1) / tasks_wanted, column_align);
    const int64_t largest_chunk = 256 / column_align * column_align;
    if (chunk > largest_chunk) chunk = largest_chunk > 0 ? largest_chunk : column_align;
    const int64_t column_chunks = (n + chunk - 1) / chunk;
    // A column chunk's row blocks are consecutive tasks, which the threads
    // take at about the same time: its weights come from memory once and
    // from the shared cache for the others, rather than once per row block.
    auto task = [&](int64_t t) {
        const int64_t rb = t % row_blocks, cc = t / row_blocks;
        const int64_t m0 = rb * gemm_row_block, n0 = cc * chunk;
        const int64_t m1 = m0 + gemm_row_block < m ? m0 + gemm_row_block : m;
        const int64_t n1 = n0 + chunk < n ? n0 + chunk : n;
        block(m0, m1, n0, n1);
    };
    if (threads == 1) {
        for (int64_t t = 0; t < row_blocks * column_chunks; ++t) task(t);
    } else {
        parallel_for(row_blocks * column_chunks, task);
    }
}

}  // namespace
}  // namespace nllb::kernels
