// The kernels' own worker threads. One process-wide pool serves every caller;
// how many of its threads a call may use is a per-calling-thread setting, so
// translator handles used from several threads at once each get their own
// limit without sharing state.
#pragma once

#include <cstdint>

namespace nllb::kernels {

// Cores this process may run on (its CPU affinity), at least 1.
int hardware_threads();

// Threads the kernels called from this thread may use: the scoped request, or
// every core when none (or 0) was made, never more than hardware_threads().
int call_threads();

// While alive, kernels called from this thread use at most `threads` threads
// (0 = all cores). Scopes nest; the previous limit comes back on destruction.
class ScopedThreadCount {
public:
    explicit ScopedThreadCount(int threads);
    ~ScopedThreadCount();
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
    int previous_;
};

using TaskFunction = void (*)(void* context, int64_t task);

// Runs task(context, t) for every t in [0, count), spread over up to
// call_threads() threads, and returns when all have finished. Falls back to
// running every task on the calling thread when the pool is busy with another
// caller's work or when called from inside a task, so it never deadlocks.
void run_tasks(int64_t count, TaskFunction task, void* context);

template <typename Function>
void parallel_for(int64_t count, Function& function) {
    run_tasks(
        count, [](void* context, int64_t task) { (*static_cast<Function*>(context))(task); },
        &function);
}

// Calls rows_function(first, last) over [0, rows) in contiguous ranges, spread
// over the threads when rows x values_per_row is enough work to pay for the
// hand-over, otherwise once on the calling thread. For kernels that treat each
// row on its own, so the split never changes a result.
template <typename RowsFunction>
void parallel_rows(int64_t rows, int64_t values_per_row, RowsFunction&& rows_function) {
    // Below this many values a row kernel finishes in a few microseconds.
    constexpr int64_t parallel_row_values = int64_t{1} << 15;
    const int threads = call_threads();
    if (rows < 2 || threads < 2 || rows * values_per_row < parallel_row_values) {
        rows_function(int64_t{0}, rows);
        return;
    }
    const int64_t ranges = rows < 2 * threads ? rows : 2 * threads;
    auto range = [&](int64_t t) { rows_function(rows * t / ranges, rows * (t + 1) / ranges); };
    parallel_for(ranges, range);
}

}  // namespace nllb::kernels
