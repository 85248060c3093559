// Multi-head scaled dot-product attention of query rows over one sequence of
// keys and values (docs/model-format.md, Layers).
#pragma once

#include <cstdint>

namespace nllb {

// Each of num_queries query rows (row i at queries + i * query_stride, d_model
// values) attends to num_keys keys and values (key t at keys + t * key_stride,
// value t at values + t * key_stride). Heads are consecutive blocks of
// d_model / num_heads columns; per head, softmax((q·kᵀ) · 1/sqrt(head_dim)) · v.
// Writes output[num_queries, d_model]; with no keys the output is zero.
void attend(const float* queries, int64_t query_stride, int64_t num_queries, const float* keys,
            const float* values, int64_t key_stride, int64_t num_keys, int64_t num_heads,
            int64_t d_model, float* output);
// The same with the per-head scores kept in probabilities (num_keys values).
void attend(const float* queries, int64_t query_stride, int64_t num_queries, const float* keys,
            const float* values, int64_t key_stride, int64_t num_keys, int64_t num_heads,
            int64_t d_model, float* output, float* probabilities);

// attend() for one query row that also writes head_mean[num_keys]: the mean
// of the attention probabilities of heads 0..mean_heads-1 (the decoder's
// alignment attention). The output is the same as attend()'s.
void attend_with_head_mean(const float* query, const float* keys, const float* values,
                           int64_t key_stride, int64_t num_keys, int64_t num_heads, int64_t d_model,
                           float* output, float* probabilities, int64_t mean_heads, float* head_mean);

// One query row attending to keys and values that are not evenly spaced:
// key t is at keys + offsets[t] and value t at values + offsets[t]. Same
// arithmetic, in the same order, as attend().
void attend_scattered(const float* query, const float* keys, const float* values,
                      const int64_t* offsets, int64_t num_keys, int64_t num_heads,
                      int64_t d_model, float* output, float* probabilities);

}  // namespace nllb
