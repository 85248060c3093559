#include "api/model_work.h"

#include <atomic>

namespace nllb {
namespace {

std::atomic<std::size_t> batch_calls{0};
std::atomic<std::size_t> sources_decoded{0};

}  // namespace

void count_model_work(std::size_t sources) {
    batch_calls.fetch_add(1, std::memory_order_relaxed);
    sources_decoded.fetch_add(sources, std::memory_order_relaxed);
}

ModelWork model_work() {
    return {batch_calls.load(std::memory_order_relaxed),
            sources_decoded.load(std::memory_order_relaxed)};
}

}  // namespace nllb
