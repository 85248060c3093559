// Per-row activation quantization (docs/model-format.md, Int8 linear layers): the shifted rounding of
// the reference engine, the truncating mode of old model files, and the rows
// that need care (all zeros, one huge value).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/kernels.h"

namespace nllb {
namespace {

using test::GuardedBuffer;

const kernels::KernelTable& reference = kernels::reference();

struct QuantizationCase {
    std::string name;
    float value;             // quantized in a row whose maximum is 127, so its scale is exactly 1
    int8_t shifted_rounding; // what the shifted rounding gives
    int8_t truncation;
};

class QuantizationTieTest : public testing::TestWithParam<QuantizationCase> {};

int8_t quantize_with_unit_scale(float value, bool round_to_nearest) {
    const float row[2] = {127.0f, value};
    int8_t q[2];
    float inverse_scale = 0.0f;
    reference.quantize_rows_s8(row, 1, 2, round_to_nearest, q, &inverse_scale);
    EXPECT_EQ(inverse_scale, 1.0f);
    EXPECT_EQ(q[0], 127);
    return q[1];
}

TEST_P(QuantizationTieTest, RoundsAfterTheUnsignedShift) {
    const QuantizationCase& c = GetParam();
    EXPECT_EQ(quantize_with_unit_scale(c.value, true), c.shifted_rounding);
}

TEST_P(QuantizationTieTest, TruncatesTowardZeroForOldFiles) {
    const QuantizationCase& c = GetParam();
    EXPECT_EQ(quantize_with_unit_scale(c.value, false), c.truncation);
}

// Values just below a .5 tie become a tie once 128 is added in float32 (the
// spacing there is 2^-16), and the tie then goes to the even unsigned value:
// plain round-half-even of the value itself would differ in these rows.
INSTANTIATE_TEST_SUITE_P(
    Values, QuantizationTieTest,
    testing::Values(QuantizationCase{"exact_tie_to_even_down", 2.5f, 2, 2},
                    QuantizationCase{"exact_tie_to_even_up", 3.5f, 4, 3},
                    QuantizationCase{"negative_exact_tie", -2.5f, -2, -2},
                    QuantizationCase{"half", 0.5f, 0, 0},
                    QuantizationCase{"below_tie_shifted_up", 1.4999999f, 2, 1},
                    QuantizationCase{"negative_below_tie_shifted", -1.4999999f, -2, -1},
                    QuantizationCase{"below_tie_shifted_to_even_down", 2.4999998f, 2, 2},
                    QuantizationCase{"clearly_below_tie", 1.49f, 1, 1},
                    QuantizationCase{"truncation_drops_fraction", 6.9f, 7, 6},
                    QuantizationCase{"negative_truncation", -6.9f, -7, -6}),
    [](const testing::TestParamInfo<QuantizationCase>& info) { return info.param.name; });

TEST(QuantizationTie, ShiftedRoundingDiffersFromPlainRounding) {
    // The reason the shifted form is emulated at all.
    EXPECT_EQ(std::nearbyint(1.4999999f), 1.0f);
    EXPECT_EQ(quantize_with_unit_scale(1.4999999f, true), 2);
}

TEST(Quantization, ScaleIsPerRowAndInverseIsRoundedToFloat) {
    const std::vector<float> rows = {0.5f, -3.0f, 1.0f, /* row 2 */ 0.01f, 0.02f, -0.04f};
    GuardedBuffer<int8_t> q(rows.size(), int8_t{99});
    GuardedBuffer<float> inverse_scales(2, -1.0f);
    reference.quantize_rows_s8(rows.data(), 2, 3, true, q.data(), inverse_scales.data());
    const float scale0 = 127.0f / 3.0f;
    const float scale1 = 127.0f / 0.04f;
    EXPECT_EQ(inverse_scales[0], 1.0f / scale0);
    EXPECT_EQ(inverse_scales[1], 1.0f / scale1);
    const int8_t expected[] = {21, -127, 42, 32, 64, -127};  // round(x · scale)
    for (size_t c = 0; c < rows.size(); ++c) EXPECT_EQ(q[c], expected[c]) << "value " << c;
    EXPECT_TRUE(q.guard_intact());
    EXPECT_TRUE(inverse_scales.guard_intact());
}

TEST(Quantization, ZeroRowUsesUnitScale) {
    const std::vector<float> row(5, 0.0f);
    std::vector<int8_t> q(5, 7);
    float inverse_scale = 0.0f;
    reference.quantize_rows_s8(row.data(), 1, 5, true, q.data(), &inverse_scale);
    EXPECT_EQ(inverse_scale, 1.0f);
    for (int8_t v : q) EXPECT_EQ(v, 0);
}

TEST(Quantization, OneHugeValueFlattensTheRest) {
    const std::vector<float> row = {1.0f, -1e30f, 3.0f, 0.0f};
    std::vector<int8_t> q(4);
    float inverse_scale = 0.0f;
    reference.quantize_rows_s8(row.data(), 1, 4, true, q.data(), &inverse_scale);
    EXPECT_EQ(q, (std::vector<int8_t>{0, -127, 0, 0}));
    EXPECT_FLOAT_EQ(inverse_scale, 1e30f / 127.0f);
}

TEST(Quantization, QuantizedProductApproximatesFloatProduct) {
    // End to end through both int8 kernels, with weights quantized per row as
    // the model converter does.
    const int64_t m = 3, k = 41, n = 6;
    const auto x = test::random_floats(static_cast<size_t>(m * k), 21);
    const auto w = test::random_floats(static_cast<size_t>(n * k), 22);
    std::vector<int8_t> wq(w.size());
    std::vector<float> w_scale(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
        float amax = 0.0f;
        for (int64_t c = 0; c < k; ++c) amax = std::max(amax, std::fabs(w[j * k + c]));
        w_scale[j] = 127.0f / amax;
        for (int64_t c = 0; c < k; ++c)
            wq[j * k + c] = static_cast<int8_t>(std::nearbyint(w[j * k + c] * w_scale[j]));
    }
    std::vector<int8_t> xq(x.size());
    std::vector<float> inverse_scales(static_cast<size_t>(m));
    reference.quantize_rows_s8(x.data(), m, k, true, xq.data(), inverse_scales.data());
    std::vector<float> y(static_cast<size_t>(m * n)), exact(static_cast<size_t>(m * n));
    reference.gemm_s8(xq.data(), inverse_scales.data(), m, k, wq.data(), w_scale.data(), nullptr, n, nullptr,
                      kernels::Epilogue::none, y.data());
    reference.gemm_f32(x.data(), m, k, w.data(), n, nullptr, kernels::Epilogue::none, exact.data());
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], exact[i], 0.15) << "output " << i;
}

}  // namespace
}  // namespace nllb
