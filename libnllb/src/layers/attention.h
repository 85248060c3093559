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

// The keys and values one query row attends to: key t at keys + offsets[t]
// and value t at values + offsets[t] (a decoder's cache, where a hypothesis's
// entries are scattered), or at t * stride when offsets is null.
struct KeyValueRows {
    const float* keys = nullptr;
    const float* values = nullptr;
    const int64_t* offsets = nullptr;
    int64_t stride = 0;
    int64_t count = 0;
};

// The heads [first_head, last_head) of one query row's attention, the same
// arithmetic as attend(): writes those heads' columns of output[d_model] and
// each head h's probabilities at probabilities + h * probability_stride
// (rows.count values). Heads do not share any arithmetic, so splitting a row's
// heads across calls, on any threads, gives the same bits as one call.
void attend_heads(const float* query, const KeyValueRows& rows, int64_t num_heads, int64_t d_model,
                  int64_t first_head, int64_t last_head, float* output, float* probabilities,
                  int64_t probability_stride);

// The decoder's alignment attention: head_mean[t] = the mean of the
// probabilities of heads 0..mean_heads-1 (laid out as attend_heads writes
// them) at key t, summed in head order and divided once; zeros when mean_heads
// is 0.
void mean_of_heads(const float* probabilities, int64_t probability_stride, int64_t num_keys,
                   int64_t mean_heads, float* head_mean);

}  // namespace nllb
