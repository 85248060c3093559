#include "layers/embeddings.h"

#include "error.h"

namespace nllb {

void embed(const EmbeddingTable& embeddings, const int32_t* ids, const int64_t* positions_of,
           int64_t count, float* out) {
    const LinearWeights& table = *embeddings.table;
    const int64_t d = table.in_features;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t id = ids[i];
        const int64_t position = positions_of[i];
        if (id < 0 || id >= table.out_features) throw Error("token id outside the vocabulary");
        if (position < 0 || position >= embeddings.max_positions)
            throw Error("sequence longer than the model's position table");
        const float* position_row = embeddings.positions + position * d;
        float* row = out + i * d;
        if (table.f32) {
            const float* weights = table.f32 + static_cast<int64_t>(id) * d;
            for (int64_t c = 0; c < d; ++c)
                row[c] = weights[c] * embeddings.scale + position_row[c];
        } else {
            const int8_t* weights = table.s8 + static_cast<int64_t>(id) * d;
            const float inverse_scale = 1.0f / table.scale[id];
            for (int64_t c = 0; c < d; ++c)
                row[c] = static_cast<float>(weights[c]) * inverse_scale * embeddings.scale +
                         position_row[c];
        }
    }
}

}  // namespace nllb
