#include "read_bandwidth.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <thread>
#include <vector>

namespace nllb::tools {
namespace {

// The sum of count words. Sixteen independent sums, which the compiler keeps
// in vector registers, so that one core adds faster than memory delivers (a
// single chain of additions, or four, caps a core below what a quiet
// machine's memory gives it).
uint64_t sum_words(const uint64_t* words, size_t count) {
    constexpr size_t lanes = 16;
    uint64_t sums[lanes] = {};
    size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (size_t lane = 0; lane < lanes; ++lane) sums[lane] += words[i + lane];
    uint64_t total = 0;
    for (; i < count; ++i) total += words[i];
    for (const uint64_t sum : sums) total += sum;
    return total;
}

}  // namespace

double read_bandwidth(int64_t bytes, int threads) {
    const auto words = static_cast<size_t>(bytes / 8);
    std::vector<uint64_t> buffer(words);
    std::iota(buffer.begin(), buffer.end(), uint64_t{1});  // touch every page first
    std::vector<uint64_t> sums(static_cast<size_t>(threads));
    double best = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const size_t first = words * static_cast<size_t>(t) / static_cast<size_t>(threads);
                const size_t last = words * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
                sums[static_cast<size_t>(t)] = sum_words(buffer.data() + first, last - first);
            });
        }
        for (std::thread& worker : workers) worker.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(words * 8) / elapsed);
    }
    // Use the sums so the reads cannot be optimised away.
    if (std::accumulate(sums.begin(), sums.end(), uint64_t{0}) == 0) std::cerr << "";
    return best;
}

}  // namespace nllb::tools
