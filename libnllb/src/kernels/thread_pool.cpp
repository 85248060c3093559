#include "kernels/thread_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NLLB_PAUSE() _mm_pause()
#else
#define NLLB_PAUSE() ((void)0)
#endif

namespace nllb::kernels {
namespace {

thread_local int requested_threads = 0;
thread_local bool inside_task = false;

// A worker spins this long for its next job before it sleeps: a decoder step
// makes about ninety GEMM calls with short gaps between them, and waking a
// sleeping thread costs a system call on both sides.
constexpr auto spin_time = std::chrono::microseconds(200);

class ThreadPool {
public:
    explicit ThreadPool(int helpers) {
        for (int i = 0; i < helpers; ++i) workers_.push_back(std::make_unique<Worker>());
        for (auto& worker : workers_) {
            Worker* w = worker.get();
            w->thread = std::thread([this, w] { work_loop(*w); });
        }
    }

    ~ThreadPool() {
        stop_.store(true, std::memory_order_release);
        for (auto& worker : workers_) wake(*worker);
        for (auto& worker : workers_) worker->thread.join();
    }

    int helpers() const { return static_cast<int>(workers_.size()); }

    // False when another caller holds the pool.
    bool try_run(int64_t count, TaskFunction task, void* context, int helpers) {
        std::unique_lock lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        for (int i = 0; i < helpers; ++i) offer(*workers_[static_cast<size_t>(i)]);
        run_share();
        // Every task has been taken. A helper that has not joined yet (the OS
        // has not run it since it was woken) is told not to: on a busy
        // machine waiting for it would cost up to a scheduler time slice per
        // call. One that joined may still run a task and is waited for without
        // taking its core away: spin briefly, then yield.
        for (int i = 0; i < helpers; ++i) {
            Worker& worker = *workers_[static_cast<size_t>(i)];
            int expected = offered;
            if (worker.claim.compare_exchange_strong(expected, idle, std::memory_order_acq_rel))
                continue;
            for (int spins = 0; worker.claim.load(std::memory_order_acquire) != finished; ++spins) {
                if (spins < 4096) {
                    NLLB_PAUSE();
                } else {
                    std::this_thread::yield();
                }
            }
            worker.claim.store(idle, std::memory_order_relaxed);
        }
        return true;
    }

private:
    // A worker's part in the current call: offered by the caller, then
    // either joined and finished by the worker or taken back by the caller.
    // A call's task, context and count stay unchanged while any worker has
    // joined it, so a worker that joins late never sees the next call's.
    static constexpr int idle = 0, offered = 1, joined = 2, finished = 3;

    struct Worker {
        std::thread thread;
        std::atomic<uint32_t> sequence{0};
        std::atomic<int> claim{idle};
    };

    static void offer(Worker& worker) {
        worker.claim.store(offered, std::memory_order_release);
        wake(worker);
    }

    static void wake(Worker& worker) {
        worker.sequence.fetch_add(1, std::memory_order_release);
        worker.sequence.notify_one();
    }

    void run_share() {
        for (int64_t t; (t = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
            task_(context_, t);
    }

    void work_loop(Worker& worker) {
        inside_task = true;
        uint32_t seen = 0;
        for (;;) {
            uint32_t current = worker.sequence.load(std::memory_order_acquire);
            if (current == seen) {
                const auto deadline = std::chrono::steady_clock::now() + spin_time;
                for (int spins = 0; current == seen; ++spins) {
                    NLLB_PAUSE();
                    current = worker.sequence.load(std::memory_order_acquire);
                    if ((spins & 255) == 255 && std::chrono::steady_clock::now() > deadline) break;
                }
                if (current == seen) {
                    worker.sequence.wait(seen, std::memory_order_acquire);
                    continue;
                }
            }
            seen = current;
            if (stop_.load(std::memory_order_acquire)) return;
            int expected = offered;
            if (!worker.claim.compare_exchange_strong(expected, joined, std::memory_order_acq_rel))
                continue;  // the caller finished without this worker
            run_share();
            worker.claim.store(finished, std::memory_order_release);
        }
    }

    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex busy_;
    std::atomic<bool> stop_{false};
    TaskFunction task_ = nullptr;
    void* context_ = nullptr;
    int64_t count_ = 0;
    alignas(64) std::atomic<int64_t> next_{0};
};

ThreadPool& pool() {
    static ThreadPool instance(hardware_threads() - 1);
    return instance;
}

}  // namespace

int hardware_threads() {
    static const int count = [] {
#if defined(__linux__)
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            return CPU_COUNT(&set);
#endif
        const unsigned reported = std::thread::hardware_concurrency();
        return reported > 0 ? static_cast<int>(reported) : 1;
    }();
    return count;
}

int call_threads() {
    const int all = hardware_threads();
    return requested_threads > 0 && requested_threads < all ? requested_threads : all;
}

ScopedThreadCount::ScopedThreadCount(int threads) : previous_(requested_threads) {
    requested_threads = threads > 0 ? threads : 0;
}

ScopedThreadCount::~ScopedThreadCount() { requested_threads = previous_; }

void run_tasks(int64_t count, TaskFunction task, void* context) {
    if (count <= 0) return;
    const int threads = call_threads();
    if (count > 1 && threads > 1 && !inside_task) {
        ThreadPool& workers = pool();
        int64_t helpers = threads - 1;
        if (helpers > workers.helpers()) helpers = workers.helpers();
        if (helpers > count - 1) helpers = count - 1;
        if (helpers > 0) {
            // Tasks running on this thread must not reach for the pool again.
            inside_task = true;
            const bool ran = workers.try_run(count, task, context, static_cast<int>(helpers));
            inside_task = false;
            if (ran) return;
        }
    }
    for (int64_t t = 0; t < count; ++t) task(context, t);
}

}  // namespace nllb::kernels
