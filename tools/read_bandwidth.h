// The machine's streaming read bandwidth, the bound the benchmarks compare
// decoding and GEMM figures with; one measurement for every benchmark program.
#pragma once

#include <cstdint>

namespace nllb::tools {

// Streaming read of a buffer of `bytes`, one thread per contiguous chunk,
// summing 64-bit words; the best of five passes, in bytes per second.
double read_bandwidth(int64_t bytes, int threads);

}  // namespace nllb::tools
