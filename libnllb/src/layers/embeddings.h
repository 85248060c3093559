// Token embeddings plus stored position encodings (docs/model-format.md, Embeddings
// and positions).
#pragma once

#include <cstdint>

#include "model/weights.h"

namespace nllb {

struct EmbeddingTable {
    const LinearWeights* table = nullptr;  // [vocab, d_model], float32 or int8 rows
    float scale = 1.0f;                    // multiplies the token row
    const float* positions = nullptr;      // [max_positions, d_model]
    int64_t max_positions = 0;
};

// out[i] = row(ids[i]) · scale + positions[positions_of[i]] for i < count, each
// row d_model wide. int8 rows are dequantized as float(q) · fl(1 / row scale).
// Throws nllb::Error for an id outside the table or a position past its end.
void embed(const EmbeddingTable& embeddings, const int32_t* ids, const int64_t* positions_of,
           int64_t count, float* out);

}  // namespace nllb
