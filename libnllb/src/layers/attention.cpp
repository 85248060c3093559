/*
 * Computes scaled dot-product attention one query row at a time, for a chosen range of heads.
 * Scores go from dot products through an in-place softmax into weighted sums of the values, and
 * stay in the caller's buffer, where the heads can afterwards be averaged.
 */
#include "layers/attention.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kernels/kernels.h"

namespace nllb {

void attend(const float* queries, int64_t query_stride, int64_t num_queries, const float* keys,
            const float* values, int64_t key_stride, int64_t num_keys, int64_t num_heads,
            int64_t d_model, float* output) {
    // One scratch block serves every query row, since each call overwrites the scores of the row
    // before.
    std::vector<float> probabilities(static_cast<size_t>(num_heads * num_keys));
    const KeyValueRows rows{keys, values, nullptr, key_stride, num_keys};
    for (int64_t i = 0; i < num_queries; ++i)
        attend_heads(queries + i * query_stride, rows, num_heads, d_model, 0, num_heads,
                     output + i * d_model, probabilities.data(), num_keys);
}

void attend_heads(const float* query, const KeyValueRows& rows, int64_t num_heads, int64_t d_model,
                  int64_t first_head, int64_t last_head, float* output, float* probabilities,
                  int64_t probability_stride) {
    const int64_t head_dim = d_model / num_heads;
    const int64_t heads = last_head - first_head;
    // Heads own consecutive columns: with d_model 1024 and 16 heads, heads [4, 8) cover columns
    // 256 to 511.
    const int64_t first = first_head * head_dim;
    float* out = output + first;
    // The weighted sums add to what is there.
    std::fill(out, out + heads * head_dim, 0.0f);
    // Returning only after the fill is what makes a row without keys give zeros; its probabilities
    // stay unwritten.
    if (rows.count == 0 || heads <= 0) return;
    // The factor multiplies the product rather than being folded into the
    // weights; it is rounded to float32 once (docs/model-format.md, Layers).
    const float factor = static_cast<float>(1.0 / std::sqrt(static_cast<double>(head_dim)));
    // Indexed by absolute head, so calls for different heads of a row can share one buffer without
    // overlapping, provided the stride is at least rows.count.
    float* scores = probabilities + first_head * probability_stride;
    kernels::dot_heads_f32(query + first, rows.keys + first, rows.offsets, rows.stride, rows.count,
                           heads, head_dim, factor, scores, probability_stride);
    for (int64_t h = 0; h < heads; ++h)
        kernels::softmax(scores + h * probability_stride, 1, rows.count);
    kernels::weighted_sum_heads_f32(scores, probability_stride, rows.values + first, rows.offsets,
                                    rows.stride, rows.count, heads, head_dim, out);
}

void mean_of_heads(const float* probabilities, int64_t probability_stride, int64_t num_keys,
                   int64_t mean_heads, float* head_mean) {
    if (mean_heads <= 0) {
        std::fill(head_mean, head_mean + num_keys, 0.0f);
        return;
    }
    // Starting from head 0 makes a mean over one head an exact copy, with no division.
    std::copy(probabilities, probabilities + num_keys, head_mean);
    for (int64_t h = 1; h < mean_heads; ++h) {
        const float* head = probabilities + h * probability_stride;
        for (int64_t t = 0; t < num_keys; ++t) head_mean[t] += head[t];
    }
    if (mean_heads > 1)
        for (int64_t t = 0; t < num_keys; ++t) head_mean[t] /= static_cast<float>(mean_heads);
}

}  // namespace nllb
