// The encoder stack over a batch of source sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/weights.h"

namespace nllb {

// Encoder output for a batch. Sentences are packed one after the other without
// padding, so no position of one sentence can leak into another's attention.
struct EncodedBatch {
    int64_t d_model = 0;
    std::vector<int64_t> offsets;  // sentence b occupies rows offsets[b] .. offsets[b+1]-1
    std::vector<float> memory;     // [offsets.back(), d_model], after the final norm

    int64_t sentences() const { return static_cast<int64_t>(offsets.size()) - 1; }
    int64_t length(int64_t sentence) const {
        return offsets[static_cast<size_t>(sentence) + 1] - offsets[static_cast<size_t>(sentence)];
    }
};

// Runs the pre-norm encoder layers and the final norm (docs/model-format.md,
// Layers) on each source; positions start at 0 in every sentence. Throws
// nllb::Error for ids outside the vocabulary, sources longer than the position
// table or inconsistent weights.
EncodedBatch encode(const TransformerWeights& weights,
                    const std::vector<std::vector<int32_t>>& sources);

}  // namespace nllb
