// Plain scalar kernels: the definition of every kernel's result, kept simple so
// that faster versions can be checked against them. Sums run in index order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/kernels.h"
#include "kernels/top_values.h"

namespace nllb::kernels {
namespace {

float apply(Epilogue epilogue, float value) {
    return epilogue == Epilogue::relu ? std::max(value, 0.0f) : value;
}

void scalar_gemm_f32(const float* x, int64_t m, int64_t k, const float* w, int64_t n,
                     const float* bias, Epilogue epilogue, float* y) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * k;
        for (int64_t j = 0; j < n; ++j) {
            const float* weights = w + j * k;
            float sum = 0.0f;
            for (int64_t c = 0; c < k; ++c) sum += row[c] * weights[c];
            y[i * n + j] = apply(epilogue, bias ? sum + bias[j] : sum);
        }
    }
}

// Maps a float already scaled to the int8 range onto [-128, 127]; NaN becomes 0
// so that hostile inputs cannot reach an undefined conversion.
int8_t saturate_s8(float value) {
    if (!(value == value)) return 0;
    return static_cast<int8_t>(std::clamp(value, -128.0f, 127.0f));
}

void scalar_quantize_rows_s8(const float* x, int64_t m, int64_t k, bool round_to_nearest, int8_t* q,
                      float* inverse_scale) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * k;
        float amax = 0.0f;
        for (int64_t c = 0; c < k; ++c) amax = std::max(amax, std::fabs(row[c]));
        const float scale = amax != 0.0f ? 127.0f / amax : 1.0f;
        inverse_scale[i] = 1.0f / scale;
        for (int64_t c = 0; c < k; ++c) {
            const float scaled = row[c] * scale;
            if (round_to_nearest) {
                // Shift to unsigned before rounding (docs/model-format.md, Int8
                // linear layers): the float addition of 128 can move a value
                // across a .5 boundary, and the reference engine's results
                // depend on it.
                const float shifted = std::nearbyint(scaled + 128.0f);
                q[i * k + c] = saturate_s8(shifted - 128.0f);
            } else {
                q[i * k + c] = saturate_s8(std::trunc(scaled));
            }
        }
    }
}

constexpr int64_t max_exact_block = int64_t{1} << 16;

void scalar_row_sums_s8(const int8_t* w, int64_t n, int64_t k, int32_t* sums) {
    for (int64_t j = 0; j < n; ++j) {
        int64_t sum = 0;
        for (int64_t c = 0; c < k; ++c) sum += w[j * k + c];
        sums[j] = static_cast<int32_t>(sum);
    }
}

// Multiplies signed by signed, so it needs no row sums.
void scalar_gemm_s8(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k,
                    const int8_t* w, const float* w_scale, const int32_t* /*w_row_sums*/, int64_t n,
                    const float* bias, Epilogue epilogue, float* y) {
    for (int64_t i = 0; i < m; ++i) {
        const int8_t* row = q + i * k;
        for (int64_t j = 0; j < n; ++j) {
            const int8_t* weights = w + j * k;
            // Exact: int32 sums of blocks short enough never to overflow (each
            // product is at most 2^14), gathered in 64 bits for absurd widths.
            int64_t acc = 0;
            for (int64_t first = 0; first < k; first += max_exact_block) {
                const int64_t last = std::min(k, first + max_exact_block);
                int32_t block = 0;
                for (int64_t c = first; c < last; ++c) block += int32_t{row[c]} * int32_t{weights[c]};
                acc += block;
            }
            float value = (static_cast<float>(acc) * inverse_scale[i]) / w_scale[j];
            if (bias) value += bias[j];
            y[i * n + j] = apply(epilogue, value);
        }
    }
}

void scalar_softmax(float* x, int64_t m, int64_t n) {
    for (int64_t i = 0; i < m; ++i) {
        float* row = x + i * n;
        float max = -std::numeric_limits<float>::infinity();
        for (int64_t c = 0; c < n; ++c) max = std::max(max, row[c]);
        float sum = 0.0f;
        for (int64_t c = 0; c < n; ++c) {
            row[c] = std::exp(row[c] - max);
            sum += row[c];
        }
        for (int64_t c = 0; c < n; ++c) row[c] /= sum;
    }
}

// Row by row and head by head, without prefetching: the definition, not a
// fast path.
void scalar_dot_heads_f32(const float* query, const float* rows, const int64_t* offsets,
                          int64_t stride, int64_t count, int64_t heads, int64_t head_dim,
                          float scale, float* scores, int64_t score_stride) {
    for (int64_t t = 0; t < count; ++t) {
        const float* row = rows + (offsets ? offsets[t] : t * stride);
        for (int64_t h = 0; h < heads; ++h) {
            const int64_t first = h * head_dim;
            double dot = 0.0;  // products of floats are exact in double
            for (int64_t c = first; c < first + head_dim; ++c) dot += double{query[c]} * row[c];
            scores[h * score_stride + t] = static_cast<float>(dot) * scale;
        }
    }
}

void scalar_weighted_sum_heads_f32(const float* p, int64_t p_stride, const float* rows,
                                   const int64_t* offsets, int64_t stride, int64_t count,
                                   int64_t heads, int64_t head_dim, float* out) {
    for (int64_t t = 0; t < count; ++t) {
        const float* row = rows + (offsets ? offsets[t] : t * stride);
        for (int64_t h = 0; h < heads; ++h) {
            const float weight = p[h * p_stride + t];
            for (int64_t c = h * head_dim; c < (h + 1) * head_dim; ++c) out[c] += weight * row[c];
        }
    }
}

// A row's maximum and the log of Σ exp(x - max): log-prob c is
// x[c] - max - log_sum.
struct LogSoftmaxShift {
    float max;
    float log_sum;
};

LogSoftmaxShift log_softmax_shift(const float* x, int64_t n) {
    float max = -std::numeric_limits<float>::infinity();
    for (int64_t c = 0; c < n; ++c) max = std::max(max, x[c]);
    // Summed in double, like layer_norm's sums: over a 256206-token vocabulary
    // a float sum in index order drifts by 2e-4 of the total, ten times
    // further than the vectorized tables' lane sums, and every log-prob of the
    // row shifts by as much.
    double sum = 0.0;
    for (int64_t c = 0; c < n; ++c) sum += std::exp(x[c] - max);
    return {max, std::log(static_cast<float>(sum))};
}

void scalar_log_softmax(const float* x, int64_t n, float* y) {
    const LogSoftmaxShift shift = log_softmax_shift(x, n);
    for (int64_t c = 0; c < n; ++c) y[c] = x[c] - shift.max - shift.log_sum;
}

int64_t scalar_log_softmax_top(const float* x, int64_t n, float* y, float base, int64_t count,
                               float* top_values, int64_t* top_indices) {
    if (count < 1) {
        scalar_log_softmax(x, n, y);
        return 0;
    }
    const LogSoftmaxShift shift = log_softmax_shift(x, n);
    TopValues top(count, top_values, top_indices);
    for (int64_t c = 0; c < n; ++c) {
        const float value = x[c] - shift.max - shift.log_sum;
        if (y) y[c] = value;
        top.offer(value + base, c);
    }
    return top.size();
}

void scalar_layer_norm(const float* x, int64_t m, int64_t d, const float* gamma, const float* beta,
                float epsilon, float* y) {
    for (int64_t i = 0; i < m; ++i) {
        const float* row = x + i * d;
        // The two sums are accumulated in double and rounded once, so they do not
        // depend on a summation order: with float sums in index order, enough
        // normalized values move across an int8 rounding tie (docs/model-format.md,
        // Int8 linear layers) to change tokens of the int8 fixture. The variance
        // itself stays one-pass in float.
        double sum = 0.0;
        double sum_squares = 0.0;
        for (int64_t c = 0; c < d; ++c) {
            sum += row[c];
            sum_squares += static_cast<double>(row[c]) * row[c];
        }
        const float mean = static_cast<float>(sum) / static_cast<float>(d);
        const float variance = std::max(
            static_cast<float>(sum_squares) / static_cast<float>(d) - mean * mean, 0.0f);
        const float inverse_deviation = 1.0f / std::sqrt(variance + epsilon);
        for (int64_t c = 0; c < d; ++c)
            y[i * d + c] = (row[c] - mean) * inverse_deviation * gamma[c] + beta[c];
    }
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

void scalar_activation(Activation kind, float* x, int64_t n) {
    constexpr float sqrt_2_over_pi = 0.7978845608028654f;
    constexpr float inverse_sqrt_2 = 0.7071067811865476f;
    for (int64_t c = 0; c < n; ++c) {
        const float v = x[c];
        switch (kind) {
            case Activation::relu: x[c] = std::max(v, 0.0f); break;
            case Activation::gelu_tanh:
                x[c] = 0.5f * v * (1.0f + std::tanh(sqrt_2_over_pi * (v + 0.044715f * v * v * v)));
                break;
            case Activation::swish: x[c] = v * sigmoid(v); break;
            case Activation::gelu: x[c] = 0.5f * v * (1.0f + std::erf(v * inverse_sqrt_2)); break;
            case Activation::gelu_sigmoid: x[c] = v * sigmoid(1.702f * v); break;
            case Activation::tanh: x[c] = std::tanh(v); break;
            case Activation::sigmoid: x[c] = sigmoid(v); break;
        }
    }
}

// scalar_gemm_s8's int32 multiply-add, in eight independent chains; the
// empty assembly keeps the compiler from summing the loop in closed form.
int64_t scalar_peak_s8_macs(int64_t iterations) {
    constexpr int chains = 8;
    int32_t acc[chains];
    for (int c = 0; c < chains; ++c) acc[c] = c;
    int32_t q = 3;
    int32_t w = -5;
    asm volatile("" : "+r"(q), "+r"(w));
    for (int64_t i = 0; i < iterations; ++i) {
        for (int c = 0; c < chains; ++c) {
            acc[c] += q * w;
            asm volatile("" : "+r"(acc[c]));
        }
    }
    volatile int32_t sink = acc[0];
    (void)sink;
    return iterations * chains;
}

}  // namespace

const KernelTable& reference() {
    static const KernelTable table{
        .name = "reference",
        .gemm_f32 = scalar_gemm_f32,
        .quantize_rows_s8 = scalar_quantize_rows_s8,
        .row_sums_s8 = scalar_row_sums_s8,
        .gemm_s8 = scalar_gemm_s8,
        .packed_s8_bytes = nullptr,  // every matrix as the model stores it
        .pack_s8 = nullptr,
        .packed_s8_row = nullptr,
        .gemm_s8_packed = nullptr,
        .dot_heads_f32 = scalar_dot_heads_f32,
        .weighted_sum_heads_f32 = scalar_weighted_sum_heads_f32,
        .softmax = scalar_softmax,
        .log_softmax = scalar_log_softmax,
        .log_softmax_top = scalar_log_softmax_top,
        .layer_norm = scalar_layer_norm,
        .activation = scalar_activation,
        .peak_s8_macs = scalar_peak_s8_macs,
    };
    return table;
}

}  // namespace nllb::kernels
