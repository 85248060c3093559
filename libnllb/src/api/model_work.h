// Counts the model's decoding work done for translation calls, so that tests
// can tell that no sentence is decoded twice.
#pragma once

#include <cstddef>

namespace nllb {

struct ModelWork {
    std::size_t batch_calls = 0;  // translate_batch calls
    std::size_t sources = 0;      // sources those calls decoded
};

// Adds one translate_batch call of this many sources to the process's count.
void count_model_work(std::size_t sources);

// The count since the process started (every thread).
ModelWork model_work();

}  // namespace nllb
