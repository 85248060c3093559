// The reference kernels against straightforward double-precision computations,
// on odd shapes, with sentinels after every output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/kernels.h"

namespace nllb {
namespace {

using kernels::Activation;
using test::GuardedBuffer;
using test::random_floats;
using test::random_int8;

// Runs the kernels of the reference table on small or awkward inputs and compares them with
// results computed in the test itself. Where rounding may differ, the expected value is computed
// in double and compared within a tolerance; where the order of operations is part of the
// contract, the test repeats the same float steps and demands equality. Many outputs sit in a
// GuardedBuffer, whose guard is checked after the values so that a write past the end is caught as
// well.
const kernels::KernelTable& reference = kernels::reference();
// Exactly representable as a float, so untouched slots can be recognised by plain equality.
constexpr float sentinel = 12345.0f;

// Describes m input rows of width k against n weight rows of the same width. Weights are stored
// one output after another, so y[i * n + j] is the dot product of input row i and weight row j.
struct GemmShape {
    int64_t m, k, n;
    bool with_bias;
};

// Builds names such as m3_k7_n5_bias. Test names must be unique within the suite and may hold just
// letters, digits and underscores here.
std::string shape_name(const testing::TestParamInfo<GemmShape>& info) {
    const GemmShape& s = info.param;
    std::ostringstream name;
    name << "m" << s.m << "_k" << s.k << "_n" << s.n << (s.with_bias ? "_bias" : "_nobias");
    return name.str();
}

class GemmTest : public testing::TestWithParam<GemmShape> {};

TEST_P(GemmTest, Float32MatchesDotProductsOfRows) {
    const GemmShape s = GetParam();
    const auto x = random_floats(static_cast<size_t>(s.m * s.k), 1);
    const auto w = random_floats(static_cast<size_t>(s.n * s.k), 2);
    const auto bias = random_floats(static_cast<size_t>(s.n), 3);
    GuardedBuffer<float> y(static_cast<size_t>(s.m * s.n), sentinel);
    reference.gemm_f32(x.data(), s.m, s.k, w.data(), s.n, s.with_bias ? bias.data() : nullptr,
                       kernels::Epilogue::none, y.data());
    for (int64_t i = 0; i < s.m; ++i)
        for (int64_t j = 0; j < s.n; ++j) {
            double expected = s.with_bias ? bias[j] : 0.0;
            for (int64_t c = 0; c < s.k; ++c) expected += double{x[i * s.k + c]} * w[j * s.k + c];
            // The allowance grows with the square root of the width, as float rounding errors tend
            // to: about 0.0005 for k = 33 and 0.0012 for k = 129.
            EXPECT_NEAR(y[i * s.n + j], expected, 1e-4 * (1.0 + std::sqrt(double(s.k))))
                << "row " << i << " column " << j;
        }
    EXPECT_TRUE(y.guard_intact());
}

// The integer sum has no rounding, so the float steps after it decide the result and equality can
// be required. With the widths used here the sum stays at or below 129 * 16384 = 2113536, which a
// float holds exactly.
TEST_P(GemmTest, Int8AccumulatesExactlyThenDequantizesInOrder) {
    const GemmShape s = GetParam();
    const auto q = random_int8(static_cast<size_t>(s.m * s.k), 4);
    const auto w = random_int8(static_cast<size_t>(s.n * s.k), 5);
    const auto inverse_scales = random_floats(static_cast<size_t>(s.m), 6, 0.001f, 0.1f);
    const auto weight_scales = random_floats(static_cast<size_t>(s.n), 7, 10.0f, 500.0f);
    const auto bias = random_floats(static_cast<size_t>(s.n), 8);
    GuardedBuffer<float> y(static_cast<size_t>(s.m * s.n), sentinel);
    reference.gemm_s8(q.data(), inverse_scales.data(), s.m, s.k, w.data(), weight_scales.data(), nullptr,
                      s.n, s.with_bias ? bias.data() : nullptr, kernels::Epilogue::none, y.data());
    for (int64_t i = 0; i < s.m; ++i)
        for (int64_t j = 0; j < s.n; ++j) {
            int64_t acc = 0;
            for (int64_t c = 0; c < s.k; ++c) acc += int{q[i * s.k + c]} * int{w[j * s.k + c]};
            // Multiplying by the row's inverse scale, dividing by the output's weight scale and
            // adding the bias each round once. Merging the two scales into one factor could change
            // the last bit and fail the comparison.
            float expected = (static_cast<float>(acc) * inverse_scales[i]) / weight_scales[j];
            if (s.with_bias) expected += bias[j];
            EXPECT_EQ(y[i * s.n + j], expected) << "row " << i << " column " << j;
        }
    EXPECT_TRUE(y.guard_intact());
}

// Widths such as 33, 17 and 129 are one more than a power of two, which leaves a remainder for
// code that works in blocks. With m = 0 the output is empty and its guard starts at index 0, so a
// single write fails the test.
INSTANTIATE_TEST_SUITE_P(OddShapes, GemmTest,
                         testing::Values(GemmShape{1, 1, 1, true}, GemmShape{3, 7, 5, true},
                                         GemmShape{5, 33, 17, false}, GemmShape{2, 129, 3, true},
                                         GemmShape{0, 8, 4, true}),
                         shape_name);

TEST(GemmInt8, ExtremeValuesDoNotOverflowTheAccumulator) {
    // 4096 products of -128 · -128 exceed int16; 140000 of them exceed int32.
    for (const int64_t k : {int64_t{4096}, int64_t{140000}}) {
        // Equal signs make the sum grow with every product, up to 140000 * 16384 = 2293760000,
        // above the int32 limit of 2147483647.
        const std::vector<int8_t> q(k, -128), w(k, -128);
        const float one = 1.0f;
        float y = 0.0f;
        reference.gemm_s8(q.data(), &one, 1, k, w.data(), &one, nullptr, 1, nullptr, kernels::Epilogue::none, &y);
        // Both totals are a small integer times 2^14, so they convert to float exactly and
        // equality is fair.
        EXPECT_EQ(y, static_cast<float>(k * 16384)) << "width " << k;
    }
}

TEST(GemmInt8, AcceptsUnalignedWeights) {
    const auto storage = random_int8(1 + 3 * 9, 9);
    // Skipping one byte of the allocation puts the weights at an odd address. The storage has 1 +
    // 3 * 9 bytes, so the last weight is also the last byte.
    const int8_t* w = storage.data() + 1;
    const auto q = random_int8(9, 10);
    const float one = 1.0f;
    // Unit scales leave the raw integer sum in y, so the check below needs no dequantization.
    const float scales[3] = {1.0f, 1.0f, 1.0f};
    float y[3];
    reference.gemm_s8(q.data(), &one, 1, 9, w, scales, nullptr, 3, nullptr, kernels::Epilogue::none, y);
    for (int j = 0; j < 3; ++j) {
        int acc = 0;
        for (int c = 0; c < 9; ++c) acc += q[c] * w[j * 9 + c];
        EXPECT_EQ(y[j], static_cast<float>(acc));
    }
}

// --- softmax and log-softmax ---------------------------------------------

struct SoftmaxCase {
    std::string name;
    std::vector<float> values;
};

class SoftmaxTest : public testing::TestWithParam<SoftmaxCase> {};

TEST_P(SoftmaxTest, MatchesDoublePrecision) {
    const auto& values = GetParam().values;
    const auto n = static_cast<int64_t>(values.size());
    // The maximum is subtracted before exponentiating, because exp of an input like 1e30 would
    // overflow. The largest term then becomes exp(0) = 1 and the sum cannot be zero.
    double max = -std::numeric_limits<double>::infinity();
    for (float v : values) max = std::max(max, double{v});
    double sum = 0.0;
    for (float v : values) sum += std::exp(double{v} - max);

    GuardedBuffer<float> probabilities(values.size(), sentinel);
    std::copy(values.begin(), values.end(), probabilities.data());
    // softmax overwrites its input, so it gets a copy; log_softmax reads the original values and
    // writes to a separate buffer.
    reference.softmax(probabilities.data(), 1, n);
    GuardedBuffer<float> log_probs(values.size(), sentinel);
    reference.log_softmax(values.data(), n, log_probs.data());

    for (size_t c = 0; c < values.size(); ++c) {
        const double expected_log = double{values[c]} - max - std::log(sum);
        EXPECT_NEAR(probabilities[c], std::exp(expected_log), 1e-6) << "value " << c;
        // Entries next to 1e30, or masked with the lowest float, have expected logarithms below
        // -1e30. For those the log value just has to avoid NaN, while the probability must still
        // be close to zero.
        if (expected_log > -1e30) {
            EXPECT_NEAR(log_probs[c], expected_log, 1e-5 * (1 + std::fabs(expected_log)));
        }
        EXPECT_FALSE(std::isnan(log_probs[c]));
    }
    EXPECT_TRUE(probabilities.guard_intact());
    EXPECT_TRUE(log_probs.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SoftmaxTest,
    testing::Values(SoftmaxCase{"single", {3.0f}},
                    SoftmaxCase{"odd_length", random_floats(37, 11, -8.0f, 8.0f)},
                    SoftmaxCase{"equal_values", std::vector<float>(5, 0.25f)},
                    SoftmaxCase{"one_huge_value", {1e30f, 1.0f, -2.0f, 0.0f}},
                    SoftmaxCase{"large_negative", {-1e4f, -1e4f - 1.0f, -1e4f + 2.0f}},
                    SoftmaxCase{"masked_entry", {1.0f, std::numeric_limits<float>::lowest(), 2.0f}}),
    [](const testing::TestParamInfo<SoftmaxCase>& info) { return info.param.name; });

TEST(Softmax, RowsAreIndependent) {
    auto rows = random_floats(3 * 11, 12, -5.0f, 5.0f);
    // The middle row has to be copied before the three-row call, which replaces the rows in place.
    auto second_alone = std::vector<float>(rows.begin() + 11, rows.begin() + 22);
    reference.softmax(rows.data(), 3, 11);
    reference.softmax(second_alone.data(), 1, 11);
    for (size_t c = 0; c < 11; ++c) EXPECT_EQ(rows[11 + c], second_alone[c]);
}

// --- layer norm ------------------------------------------------------------

TEST(DotHeads, ScatteredAndStridedRowsGiveTheRoundedExactDotPerHead) {
    // Two heads of five columns; head 0's second row cancels: in float,
    // 1 + 1e8 would lose the 1 before -1e8 came.
    const int64_t head_dim = 5, heads = 2, n = heads * head_dim, count = 3;
    // Head 0 uses the first five columns and head 1 the last five. Row 1 gives head 0 the sum 1 +
    // 1e8 - 1e8, which must come out as 1.
    const float a[n] = {1.0f, 1e8f, -1e8f, 0.5f, 3.0f, 1, 2, 3, 4, 5};
    const float rows[count * n] = {
        2, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // row 0: head 0, head 1
        1, 1, 1, 0, 0, 0, 1, 0, 0, 0,  // row 1
        0, 0, 0, 4, 1, 0, 0, 0, 0, 1,  // row 2
    };
    // Offsets count floats, not rows or bytes, and list the keys in the order row 2, row 0, row 1.
    const int64_t offsets[count] = {2 * n, 0, n};
    const int64_t score_stride = 4;  // a gap after each head's scores
    std::vector<float> scattered(heads * score_stride, sentinel),
        strided(heads * score_stride, sentinel);
    // With offsets given the stride is passed as 0, so the result must come from the offsets
    // alone. The second call passes null offsets and a stride of n, and halves the scores through
    // the scale.
    reference.dot_heads_f32(a, rows, offsets, 0, count, heads, head_dim, 1.0f, scattered.data(),
                            score_stride);
    reference.dot_heads_f32(a, rows, nullptr, n, count, heads, head_dim, 0.5f, strided.data(),
                            score_stride);
    // Key 0 is row 2, where head 0 gets 0.5 * 4 + 3 * 1 = 5 and head 1 gets 5 * 1 = 5. The fourth
    // slot of each head lies in the stride gap and must keep its sentinel.
    EXPECT_EQ(scattered,
              (std::vector<float>{5.0f, 2.0f, 1.0f, sentinel, 5.0f, 1.0f, 2.0f, sentinel}));
    EXPECT_EQ(strided,
              (std::vector<float>{1.0f, 0.5f, 2.5f, sentinel, 0.5f, 1.0f, 2.5f, sentinel}));
}

TEST(WeightedSumHeads, AddsEachHeadsWeightedRowsInOrderToWhatIsThere) {
    // p_stride is one more than the number of keys; the spare weight of 99 would visibly spoil the
    // sums if it were used.
    const int64_t head_dim = 3, heads = 2, n = heads * head_dim, count = 2, p_stride = 3;
    // Head 0 weighs the rows 0.5 and 2, head 1 weighs them 1 and -1.
    const float p[heads * p_stride] = {0.5f, 2.0f, 99.0f, 1.0f, -1.0f, 99.0f};
    const float rows[2 * count * n] = {
        1,  2,  3,  4,  5,  6,  0, 0, 0, 0, 0, 0,  // row 0, then a gap
        10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0,  // row 2, then a gap
    };
    const int64_t offsets[count] = {2 * n, 0};
    // Starting from ones instead of zeros shows that the kernel adds to the output and does not
    // overwrite it.
    float scattered[n] = {1, 1, 1, 1, 1, 1}, strided[n] = {1, 1, 1, 1, 1, 1};
    reference.weighted_sum_heads_f32(p, p_stride, rows, offsets, 0, count, heads, head_dim,
                                     scattered);
    reference.weighted_sum_heads_f32(p, p_stride, rows, nullptr, 2 * n, count, heads, head_dim,
                                     strided);
    // Key 0 is the row at offset 12, so the first output is 1 + 0.5 * 10 + 2 * 1 = 8, and head 1
    // starts with 1 + 40 - 4 = 37. The strided call swaps the keys, giving 1 + 0.5 * 1 + 2 * 10 =
    // 21.5.
    EXPECT_EQ(std::vector<float>(scattered, scattered + n),
              (std::vector<float>{8.0f, 15.0f, 22.0f, 37.0f, 46.0f, 55.0f}));
    EXPECT_EQ(std::vector<float>(strided, strided + n),
              (std::vector<float>{21.5f, 42.0f, 62.5f, -35.0f, -44.0f, -53.0f}));
}

TEST(LayerNorm, MatchesTwoPassDoubleOnOddWidth) {
    const int64_t m = 3, d = 23;
    const auto x = random_floats(static_cast<size_t>(m * d), 13, -3.0f, 5.0f);
    const auto gamma = random_floats(static_cast<size_t>(d), 14);
    const auto beta = random_floats(static_cast<size_t>(d), 15);
    GuardedBuffer<float> y(static_cast<size_t>(m * d), sentinel);
    reference.layer_norm(x.data(), m, d, gamma.data(), beta.data(), 1e-5f, y.data());
    for (int64_t i = 0; i < m; ++i) {
        double mean = 0.0, variance = 0.0;
        for (int64_t c = 0; c < d; ++c) mean += x[i * d + c];
        mean /= d;
        for (int64_t c = 0; c < d; ++c) variance += (x[i * d + c] - mean) * (x[i * d + c] - mean);
        // Divides by d, not d - 1, and the epsilon is added to the variance inside the square
        // root.
        variance /= d;
        for (int64_t c = 0; c < d; ++c) {
            const double expected = (x[i * d + c] - mean) / std::sqrt(variance + 1e-5) * gamma[c] + beta[c];
            EXPECT_NEAR(y[i * d + c], expected, 1e-4) << "row " << i << " column " << c;
        }
    }
    EXPECT_TRUE(y.guard_intact());
}

TEST(LayerNorm, ConstantRowGivesBetaWithoutNaN) {
    // One-pass variance of a constant large row can come out slightly negative;
    // it must be clamped at zero rather than produce NaN.
    const int64_t d = 7;
    // The square of 1000.1 is about a million, where neighbouring floats are 0.0625 apart. One
    // rounding step down would outweigh the epsilon of 1e-5 and leave a negative number under the
    // root.
    const std::vector<float> x(d, 1000.1f);
    const std::vector<float> gamma(d, 2.0f);
    const auto beta = random_floats(d, 16);
    std::vector<float> y(d);
    reference.layer_norm(x.data(), 1, d, gamma.data(), beta.data(), 1e-5f, y.data());
    for (int64_t c = 0; c < d; ++c) {
        EXPECT_FALSE(std::isnan(y[c]));
        // With zero variance the factor is 2 / sqrt(1e-5), about 632. A mean off by one float step
        // near 1000, about 0.00006, already moves the output by 0.04, hence the wide tolerance.
        EXPECT_NEAR(y[c], beta[c], 0.1f);
    }
}

TEST(LayerNorm, UsesTheOnePassVariance) {
    // Values far from zero: Σx²/d − mean² loses digits that a two-pass variance
    // keeps, so this pins the formula the reference engine uses.
    const std::vector<float> x = {3000.0f, 3000.25f, 3000.5f, 3000.125f, 2999.875f};
    const std::vector<float> gamma(5, 1.0f), beta(5, 0.0f);
    // Σx and Σx² are exact here; the variance formula is what differs.
    double sum = 0.0, squares = 0.0;
    for (float v : x) {
        sum += v;
        squares += double{v} * v;
    }
    // Sums are kept in double and rounded to float before the division. The test repeats these
    // rounding points because the final comparison is exact.
    const float mean = static_cast<float>(sum) / 5.0f;
    // Floats near nine million are 1 apart, so this difference cannot resolve the two-pass
    // variance of about 0.046.
    const float variance = std::max(static_cast<float>(squares) / 5.0f - mean * mean, 0.0f);
    const float inverse = 1.0f / std::sqrt(variance + 1e-5f);
    double two_pass_mean = 0.0, two_pass_variance = 0.0;
    for (float v : x) two_pass_mean += v / 5.0;
    for (float v : x) two_pass_variance += (v - two_pass_mean) * (v - two_pass_mean) / 5.0;
    // If the two variances were close, the comparison below would pass with either formula and
    // prove nothing.
    ASSERT_GT(std::fabs(variance - two_pass_variance), 1e-3) << "data does not tell the formulas apart";
    std::vector<float> y(5);
    reference.layer_norm(x.data(), 1, 5, gamma.data(), beta.data(), 1e-5f, y.data());
    // The factors 1.0f and 0.0f stand where gamma and beta are applied, after the scaling by the
    // inverse deviation.
    for (size_t c = 0; c < 5; ++c) EXPECT_EQ(y[c], (x[c] - mean) * inverse * 1.0f + 0.0f);
}

// --- activations -------------------------------------------------------------

struct ActivationCase {
    std::string name;
    Activation kind;
    // A plain function pointer, so the lambdas in the table below must not capture anything.
    double (*expected)(double);
};

class ActivationTest : public testing::TestWithParam<ActivationCase> {};

TEST_P(ActivationTest, MatchesFormula) {
    const ActivationCase& c = GetParam();
    const std::vector<float> inputs = {-6.0f, -1.5f, -0.25f, 0.0f, 0.3f, 1.0f, 4.5f};
    GuardedBuffer<float> values(inputs.size(), sentinel);
    // The kernel works in place, so the inputs stay in their own vector for computing the expected
    // values.
    std::copy(inputs.begin(), inputs.end(), values.data());
    reference.activation(c.kind, values.data(), static_cast<int64_t>(inputs.size()));
    // The tolerance is tight enough to tell the gelu variants apart: at input 1 the erf form gives
    // about 0.84134, the tanh form 0.84119 and the sigmoid form 0.846.
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_NEAR(values[i], c.expected(inputs[i]), 1e-5) << "input " << inputs[i];
    EXPECT_TRUE(values.guard_intact());
}

// Shared by the swish, gelu_sigmoid and sigmoid cases, so a change here shifts the expected values
// of all three.
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, ActivationTest,
    testing::Values(
        ActivationCase{"relu", Activation::relu, [](double x) { return std::max(x, 0.0); }},
        ActivationCase{"gelu_tanh", Activation::gelu_tanh,
                       [](double x) {
                           return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x)));
                       }},
        ActivationCase{"swish", Activation::swish, [](double x) { return x * sigmoid(x); }},
        ActivationCase{"gelu", Activation::gelu,
                       [](double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }},
        ActivationCase{"gelu_sigmoid", Activation::gelu_sigmoid,
                       [](double x) { return x * sigmoid(1.702 * x); }},
        ActivationCase{"tanh", Activation::tanh, [](double x) { return std::tanh(x); }},
        ActivationCase{"sigmoid", Activation::sigmoid, [](double x) { return sigmoid(x); }}),
    [](const testing::TestParamInfo<ActivationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nllb
