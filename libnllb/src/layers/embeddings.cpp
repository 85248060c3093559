/*
 * Turns token ids into input vectors: for each id it takes the matching table row, multiplies it
 * by the embedding scale and adds the row of its position. The table row comes from float32
 * weights when they are set, otherwise from int8 weights, which are unpacked one row at a time if
 * packed. Ids and positions are checked inside the loop, so when it throws, earlier rows of out
 * may already be written.
 */
#include "layers/embeddings.h"

#include <vector>

#include "error.h"
#include "kernels/kernels.h"

namespace nllb {

void embed(const EmbeddingTable& embeddings, const int32_t* ids, const int64_t* positions_of,
           int64_t count, float* out) {
    const LinearWeights& table = *embeddings.table;
    const int64_t d = table.in_features;
    // A row unpacked from a packed table: on the stack for every model's
    // width, so that a decoding step allocates nothing.
    int8_t on_stack[4096];
    // Stays empty, and so allocates nothing, unless the table is packed and wider than 4096; the
    // next line picks the buffer by that emptiness.
    std::vector<int8_t> on_heap(table.packed && d > 4096 ? static_cast<size_t>(d) : 0);
    int8_t* unpacked = on_heap.empty() ? on_stack : on_heap.data();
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
            if (table.packed) {
                // The file's copy was given back once packed (model/weights.h).
                table.packed_for->packed_s8_row(table.packed, d, id, unpacked);
                weights = unpacked;
            }
            // The row scale is divided out: with a scale of 50, a stored 100 becomes 100 · 0.02 =
            // 2 before the embedding scale is applied.
            const float inverse_scale = 1.0f / table.scale[id];
            for (int64_t c = 0; c < d; ++c)
                row[c] = static_cast<float>(weights[c]) * inverse_scale * embeddings.scale +
                         position_row[c];
        }
    }
}

}  // namespace nllb
