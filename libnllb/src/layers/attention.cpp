#include "layers/attention.h"

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/kernels.h"

namespace nllb {

void attend(const float* queries, int64_t query_stride, int64_t num_queries, const float* keys,
            const float* values, int64_t key_stride, int64_t num_keys, int64_t num_heads,
            int64_t d_model, float* output) {
    std::vector<float> probabilities(static_cast<size_t>(num_keys));
    attend(queries, query_stride, num_queries, keys, values, key_stride, num_keys, num_heads,
           d_model, output, probabilities.data());
}

namespace {

// One query over num_keys keys; key t and value t start at
// offsets[t], or at t * stride when offsets is null.
// With head_mean, the probabilities of heads 0..mean_heads-1 are averaged
// into it.
void attend_one(const float* query, const float* keys, const float* values, const int64_t* offsets,
                int64_t stride, int64_t num_keys, int64_t num_heads, int64_t d_model, float* out,
                float* probabilities, int64_t mean_heads = 0, float* head_mean = nullptr) {
    const int64_t head_dim = d_model / num_heads;
    // The factor multiplies the product rather than being folded into the
    // weights; it is rounded to float32 once (docs/model-format.md, Layers).
    const float factor = static_cast<float>(1.0 / std::sqrt(static_cast<double>(head_dim)));
    std::fill(out, out + d_model, 0.0f);
    if (num_keys == 0) return;
    for (int64_t h = 0; h < num_heads; ++h) {
        const int64_t first = h * head_dim;
        kernels::dot_rows_f32(query + first, head_dim, keys + first, offsets, stride, num_keys,
                              probabilities);
        for (int64_t t = 0; t < num_keys; ++t) probabilities[t] *= factor;
        kernels::softmax(probabilities, 1, num_keys);
        if (head_mean != nullptr && h < mean_heads) {
            if (h == 0) std::copy(probabilities, probabilities + num_keys, head_mean);
            else for (int64_t t = 0; t < num_keys; ++t) head_mean[t] += probabilities[t];
        }
        kernels::weighted_sum_rows_f32(probabilities, num_keys, values + first, offsets, stride, head_dim,
                                       out + first);
    }
    const int64_t averaged = std::min(mean_heads, num_heads);
    if (head_mean != nullptr && averaged > 1)
        for (int64_t t = 0; t < num_keys; ++t) head_mean[t] /= static_cast<float>(averaged);
}

}  // namespace

void attend(const float* queries, int64_t query_stride, int64_t num_queries, const float* keys,
            const float* values, int64_t key_stride, int64_t num_keys, int64_t num_heads,
            int64_t d_model, float* output, float* probabilities) {
    for (int64_t i = 0; i < num_queries; ++i)
        attend_one(queries + i * query_stride, keys, values, nullptr, key_stride, num_keys, num_heads,
                   d_model, output + i * d_model, probabilities);
}

void attend_with_head_mean(const float* query, const float* keys, const float* values,
                           int64_t key_stride, int64_t num_keys, int64_t num_heads, int64_t d_model,
                           float* output, float* probabilities, int64_t mean_heads, float* head_mean) {
    std::fill(head_mean, head_mean + num_keys, 0.0f);
    attend_one(query, keys, values, nullptr, key_stride, num_keys, num_heads, d_model, output,
               probabilities, mean_heads, head_mean);
}

void attend_scattered(const float* query, const float* keys, const float* values,
                      const int64_t* offsets, int64_t num_keys, int64_t num_heads,
                      int64_t d_model, float* output, float* probabilities) {
    attend_one(query, keys, values, offsets, 0, num_keys, num_heads, d_model, output, probabilities);
}

}  // namespace nllb
