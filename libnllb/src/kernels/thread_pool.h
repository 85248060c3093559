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

}  // namespace nllb::kernels
