// Counts the model's decoding work done for translation calls, so that tests
// can tell that no sentence is decoded twice and the server can report what
// its engine thread decoded.
#pragma once

#include <cstddef>
#include <vector>

#include "decoding/search.h"

namespace nllb {

struct ModelWork {
    std::size_t batch_calls = 0;  // translate_batch calls
    std::size_t sources = 0;      // sources those calls decoded
    // Tokens of the hypotheses those calls returned, the target prefix left out.
    std::size_t tokens = 0;
};

// Adds one translate_batch call and its results (one list of hypotheses per
// source, each starting with a target prefix of prefix_length tokens) to the
// process's count and to the calling thread's.
void count_model_work(const std::vector<std::vector<Hypothesis>>& results,
                      std::size_t prefix_length);

// The count since the process started (every thread).
ModelWork model_work();

// The count of the calling thread alone, which a caller can read around its
// own calls while other threads translate.
ModelWork thread_model_work();

}  // namespace nllb
