/*
 * Keeps two tallies of decoding work, one in process-wide atomics and one per thread, both raised
 * by the same call.
 */
#include "api/model_work.h"

#include <algorithm>
#include <atomic>

namespace nllb {
namespace {

std::atomic<std::size_t> batch_calls{0};
std::atomic<std::size_t> sources_decoded{0};
std::atomic<std::size_t> tokens_returned{0};
thread_local ModelWork this_thread;

}  // namespace

void count_model_work(const std::vector<std::vector<Hypothesis>>& results,
                      std::size_t prefix_length) {
    const std::size_t sources = results.size();
    std::size_t tokens = 0;
    // The min keeps the unsigned subtraction from wrapping when a hypothesis is shorter than the
    // prefix: with prefix_length 1, 7 ids add 6 and an empty list adds 0.
    for (const auto& hypotheses : results)
        for (const Hypothesis& hypothesis : hypotheses)
            tokens += hypothesis.ids.size() - std::min(hypothesis.ids.size(), prefix_length);
    // Relaxed order keeps each total exact but not the three in step: a concurrent model_work may
    // see the new call without its tokens.
    batch_calls.fetch_add(1, std::memory_order_relaxed);
    sources_decoded.fetch_add(sources, std::memory_order_relaxed);
    tokens_returned.fetch_add(tokens, std::memory_order_relaxed);
    ++this_thread.batch_calls;
    this_thread.sources += sources;
    this_thread.tokens += tokens;
}

ModelWork model_work() {
    return {batch_calls.load(std::memory_order_relaxed),
            sources_decoded.load(std::memory_order_relaxed),
            tokens_returned.load(std::memory_order_relaxed)};
}

ModelWork thread_model_work() { return this_thread; }

}  // namespace nllb
