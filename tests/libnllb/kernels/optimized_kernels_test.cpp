// Every optimised kernel table this CPU can run against the reference table, on
// shapes that end mid-vector, mid-tile and mid-thread-range. The int8 kernels
// must give the reference's bits, whatever the thread count, since a model's
// translation must not depend on the machine; the float kernels may sum in
// another order, so they are held to the rounding error of float32 sums of
// that length and no more. A table the CPU lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/kernels.h"
#include "kernels/thread_pool.h"

namespace nllb {
namespace {

using kernels::Activation;
using kernels::Epilogue;
using kernels::KernelTable;
using test::GuardedBuffer;
using test::random_floats;
using test::random_int8;
using test::expect_same_bits;
using test::same_bits;

const KernelTable& reference = kernels::reference();
constexpr float sentinel = 12345.0f;
constexpr double unit_roundoff = std::numeric_limits<float>::epsilon() / 2.0;
constexpr float float_min = std::numeric_limits<float>::min();

const std::vector<std::string> optimized_tables = {"avx512_vnni", "avx2"};

const std::string& table_name(const std::string& param) { return param; }
template <typename T>
const std::string& table_name(const std::tuple<std::string, T>& param) { return std::get<0>(param); }

// A test of the table named by its parameter, skipped when the CPU cannot run it.
template <typename Param>
class OptimizedTableTest : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const std::string& name = table_name(this->GetParam());
        table_ = kernels::find_table(name);
        if (!table_) GTEST_SKIP() << "this CPU cannot run the " << name << " kernels";
    }
    const KernelTable& table() const { return *table_; }

private:
    const KernelTable* table_ = nullptr;
};

// Reports the first outputs further from the reference than tolerance(i), or
// NaN, and how many there are. Infinities must match exactly.
template <typename Tolerance>
void expect_close(const std::vector<float>& expected, const GuardedBuffer<float>& actual, int64_t columns,
                  Tolerance tolerance) {
    size_t failures = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const bool close = std::isinf(expected[i]) ? actual[i] == expected[i]
                                                   : std::fabs(double{actual[i]} - expected[i]) <= tolerance(i);
        if (close) continue;
        if (++failures <= 5)
            ADD_FAILURE() << "row " << i / columns << " column " << i % columns << ": " << actual[i]
                          << " instead of " << expected[i] << " (tolerance " << tolerance(i) << ")";
    }
    EXPECT_EQ(failures, 0u) << "outputs too far from the reference";
    EXPECT_TRUE(actual.guard_intact()) << "written past the output";
}

// ---- GEMMs ------------------------------------------------------------------

struct GemmShape {
    int64_t m, k, n;
};

// Rows around the 64-row blocks and the 2-, 4- and 8-row tiles (up to 4
// rows, the int8 kernels read each weight row whole, in up to 256-byte
// steps), widths around the 16- and 64-byte vectors, weight rows around the
// 3-row tiles and the 16- and 48-column chunks; the large ones pass the
// parallel threshold and split into uneven ranges. 65536 is the widest k the
// int8 kernels sum in int32 before deferring to the reference.
const std::vector<GemmShape> gemm_shapes = {
    {0, 7, 5},      {1, 1, 1},     {1, 7, 17},     {3, 63, 33},   {31, 65, 5},
    {33, 1000, 17}, {1, 1024, 4097}, {65, 63, 513}, {1000, 65, 33}, {33, 1024, 257},
    {2, 65536, 3},  {3, 65537, 2}, {1, 300, 40},  {2, 130, 40},   {4, 200, 37},
    {8, 64, 48},    {9, 128, 50},  {5, 1028, 33}, {70, 256, 100},
};

using GemmParam = std::tuple<std::string, GemmShape>;

std::string gemm_name(const testing::TestParamInfo<GemmParam>& info) {
    const GemmShape& s = std::get<1>(info.param);
    std::ostringstream name;
    name << std::get<0>(info.param) << "_m" << s.m << "_k" << s.k << "_n" << s.n;
    return name.str();
}

// Each data set runs once plain and once with bias and ReLU; the second run
// also reads the weights one byte past an aligned address, as from a mapped file.
struct GemmVariant {
    bool with_bias;
    Epilogue epilogue;
    size_t weight_offset;
};
const GemmVariant gemm_variants[] = {{false, Epilogue::none, 0}, {true, Epilogue::relu, 1}};

// 0 is every core; 1 and 2 force the serial path and an even split.
const int thread_counts[] = {0, 1, 2};

enum class Int8Data { random, one_huge_per_row, extremes };

const char* name_of(Int8Data data) {
    switch (data) {
        case Int8Data::random: return "random";
        case Int8Data::one_huge_per_row: return "one_huge_per_row";
        case Int8Data::extremes: return "extremes";
    }
    return "";
}

std::vector<int8_t> int8_values(Int8Data data, int64_t rows, int64_t k, uint32_t seed) {
    const auto count = static_cast<size_t>(rows * k);
    if (data == Int8Data::random) return random_int8(count, seed);
    std::mt19937 generator(seed);
    std::vector<int8_t> values(count);
    if (data == Int8Data::extremes) {
        std::bernoulli_distribution high;
        for (int8_t& v : values) v = high(generator) ? int8_t{127} : int8_t{-128};
        return values;
    }
    // A quantized row with one outlier: 127 once, everything else near zero.
    std::uniform_int_distribution<int> small(-3, 3);
    for (int8_t& v : values) v = static_cast<int8_t>(small(generator));
    std::uniform_int_distribution<int64_t> position(0, k - 1);
    for (int64_t r = 0; r < rows; ++r) values[static_cast<size_t>(r * k + position(generator))] = 127;
    return values;
}

std::vector<int32_t> row_sums(const std::vector<int8_t>& w, int64_t n, int64_t k) {
    std::vector<int32_t> sums(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j)
        for (int64_t c = 0; c < k; ++c) sums[j] += w[j * k + c];
    return sums;
}

class OptimizedGemmTest : public OptimizedTableTest<GemmParam> {};

TEST_P(OptimizedGemmTest, Int8RowSumsAreExact) {
    const auto& s = std::get<1>(GetParam());
    for (const Int8Data data : {Int8Data::random, Int8Data::extremes}) {
        SCOPED_TRACE(name_of(data));
        const auto weights = int8_values(data, s.n, s.k, 5);
        // One byte past an aligned address, as in a mapped file.
        std::vector<int8_t> storage(weights.size() + 65);
        int8_t* w = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 + 1;
        std::copy(weights.begin(), weights.end(), w);
        std::vector<int32_t> sums(static_cast<size_t>(s.n) + 4, -7);
        table().row_sums_s8(w, s.n, s.k, sums.data());
        const std::vector<int32_t> expected = row_sums(weights, s.n, s.k);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sums.begin()));
        EXPECT_TRUE(std::all_of(sums.end() - 4, sums.end(), [](int32_t v) { return v == -7; }))
            << "written past the sums";
    }
}

TEST_P(OptimizedGemmTest, Int8GivesTheReferenceBitsOnAnyThreadCount) {
    const auto& s = std::get<1>(GetParam());
    const auto inverse_scales = random_floats(static_cast<size_t>(s.m), 6, 0.001f, 0.1f);
    const auto weight_scales = random_floats(static_cast<size_t>(s.n), 7, 10.0f, 500.0f);
    const auto bias = random_floats(static_cast<size_t>(s.n), 8);
    for (const Int8Data data : {Int8Data::random, Int8Data::one_huge_per_row, Int8Data::extremes}) {
        const auto q = int8_values(data, s.m, s.k, 4);
        const auto weights = int8_values(data == Int8Data::one_huge_per_row ? Int8Data::random : data,
                                         s.n, s.k, 5);
        for (const GemmVariant& v : gemm_variants) {
            SCOPED_TRACE(testing::Message() << name_of(data) << (v.with_bias ? ", bias" : "")
                                            << (v.epilogue == Epilogue::relu ? ", relu" : "")
                                            << ", weights at offset " << v.weight_offset);
            std::vector<int8_t> storage(weights.size() + 64);
            int8_t* w = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 +
                        v.weight_offset;
            std::copy(weights.begin(), weights.end(), w);
            const float* b = v.with_bias ? bias.data() : nullptr;
            const std::vector<int32_t> sums = row_sums(weights, s.n, s.k);

            std::vector<float> expected(static_cast<size_t>(s.m * s.n));
            reference.gemm_s8(q.data(), inverse_scales.data(), s.m, s.k, w, weight_scales.data(), nullptr,
                              s.n, b, v.epilogue, expected.data());
            for (const int threads : thread_counts) {
                SCOPED_TRACE(testing::Message() << "threads " << threads);
                kernels::ScopedThreadCount scope(threads);
                GuardedBuffer<float> y(expected.size(), sentinel);
                table().gemm_s8(q.data(), inverse_scales.data(), s.m, s.k, w, weight_scales.data(),
                                sums.data(), s.n, b, v.epilogue, y.data());
                expect_same_bits(expected, y, s.n);
                if (!table().pack_s8 || table().packed_s8_bytes(s.n, s.k) == 0) continue;
                SCOPED_TRACE("packed weights");
                std::vector<uint8_t> packed(static_cast<size_t>(table().packed_s8_bytes(s.n, s.k)));
                std::vector<int32_t> packed_sums(static_cast<size_t>(s.n));
                table().pack_s8(w, s.n, s.k, packed.data(), packed_sums.data());
                EXPECT_EQ(packed_sums, sums) << "row sums taken while packing";
                GuardedBuffer<float> from_packed(expected.size(), sentinel);
                table().gemm_s8_packed(q.data(), inverse_scales.data(), s.m, s.k, packed.data(),
                                       weight_scales.data(), s.n, b, v.epilogue, from_packed.data());
                expect_same_bits(expected, from_packed, s.n);
                std::vector<int8_t> row(static_cast<size_t>(s.k));
                for (int64_t r = 0; r < s.n; ++r) {
                    table().packed_s8_row(packed.data(), s.k, r, row.data());
                    ASSERT_TRUE(std::equal(row.begin(), row.end(), w + r * s.k)) << "row " << r << " unpacked";
                }
            }
        }
    }
}

enum class FloatData { random, one_huge_per_row, all_positive };

const char* name_of(FloatData data) {
    switch (data) {
        case FloatData::random: return "random";
        case FloatData::one_huge_per_row: return "one_huge_per_row";
        case FloatData::all_positive: return "all_positive";
    }
    return "";
}

std::vector<float> float_values(FloatData data, int64_t rows, int64_t k, uint32_t seed) {
    const auto count = static_cast<size_t>(rows * k);
    if (data == FloatData::all_positive) return random_floats(count, seed, 0.0f, 1.0f);
    auto values = random_floats(count, seed);
    if (data == FloatData::one_huge_per_row) {
        std::mt19937 generator(seed);
        std::uniform_int_distribution<int64_t> position(0, k - 1);
        for (int64_t r = 0; r < rows; ++r) values[static_cast<size_t>(r * k + position(generator))] = 1e4f;
    }
    return values;
}

// The reference adds k products one after the other in float32; the rounding
// errors of such a sum grow like √k · u · Σ|x·w| (u the unit roundoff), and an
// optimised table that sums exactly or pairwise stays well inside that. A
// single product dropped or counted twice is about Σ|x·w| / k, far outside it.
double gemm_f32_tolerance(int64_t k, double magnitude) {
    return 8.0 * unit_roundoff * std::sqrt(static_cast<double>(k) + 1.0) * magnitude;
}

TEST_P(OptimizedGemmTest, Float32StaysWithinTheReferenceRoundingError) {
    const auto& s = std::get<1>(GetParam());
    const auto bias = random_floats(static_cast<size_t>(s.n), 3);
    for (const FloatData data : {FloatData::random, FloatData::one_huge_per_row, FloatData::all_positive}) {
        const auto x = float_values(data, s.m, s.k, 1);
        const auto w = float_values(data == FloatData::one_huge_per_row ? FloatData::random : data, s.n, s.k, 2);
        for (const GemmVariant& v : gemm_variants) {
            SCOPED_TRACE(testing::Message() << name_of(data) << (v.with_bias ? ", bias" : "")
                                            << (v.epilogue == Epilogue::relu ? ", relu" : ""));
            const float* b = v.with_bias ? bias.data() : nullptr;
            std::vector<float> expected(static_cast<size_t>(s.m * s.n));
            reference.gemm_f32(x.data(), s.m, s.k, w.data(), s.n, b, v.epilogue, expected.data());
            std::vector<double> tolerances(expected.size());
            for (int64_t i = 0; i < s.m; ++i)
                for (int64_t j = 0; j < s.n; ++j) {
                    double magnitude = b ? std::fabs(b[j]) : 0.0;
                    for (int64_t c = 0; c < s.k; ++c) magnitude += std::fabs(double{x[i * s.k + c]} * w[j * s.k + c]);
                    tolerances[static_cast<size_t>(i * s.n + j)] = gemm_f32_tolerance(s.k, magnitude);
                }
            for (const int threads : thread_counts) {
                SCOPED_TRACE(testing::Message() << "threads " << threads);
                kernels::ScopedThreadCount scope(threads);
                GuardedBuffer<float> y(expected.size(), sentinel);
                table().gemm_f32(x.data(), s.m, s.k, w.data(), s.n, b, v.epilogue, y.data());
                expect_close(expected, y, s.n, [&](size_t i) { return tolerances[i]; });
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OddShapes, OptimizedGemmTest,
                         testing::Combine(testing::ValuesIn(optimized_tables), testing::ValuesIn(gemm_shapes)),
                         gemm_name);

// ---- activation quantization -------------------------------------------------

struct QuantizationShape {
    int64_t m, k;
};
using QuantizationParam = std::tuple<std::string, QuantizationShape>;

// Rows of every kind the quantizer must treat alike on every table, one kind
// per row in turn: a row scaled by exactly 1 whose values sit on or just below
// .5 ties (where the shifted rounding decides), all zeros (unit scale), one
// huge value, plain values, and values that are not finite.
std::vector<float> quantization_rows(int64_t m, int64_t k) {
    auto values = random_floats(static_cast<size_t>(m * k), 31, -3.0f, 3.0f);
    std::mt19937 generator(32);
    std::uniform_int_distribution<int> half_steps(-254, 254);
    const float near_ties[] = {1.4999999f, -1.4999999f, 2.4999998f, 126.49999f, -0.49999997f};
    for (int64_t r = 0; r < m; ++r) {
        float* row = values.data() + r * k;
        switch (r % 5) {
            case 0:
                for (int64_t c = 0; c < k; ++c)
                    row[c] = c % 3 == 2 ? near_ties[c % 5] : 0.5f * static_cast<float>(half_steps(generator));
                row[0] = 127.0f;
                break;
            case 1: std::fill(row, row + k, 0.0f); break;
            case 2: row[(r * 7) % k] = -1e30f; break;
            case 3: break;
            case 4:
                row[(r * 3) % k] = std::numeric_limits<float>::quiet_NaN();
                if (r % 10 == 9) row[k - 1] = std::numeric_limits<float>::infinity();
                break;
        }
    }
    return values;
}

std::string quantization_name(const testing::TestParamInfo<QuantizationParam>& info) {
    const QuantizationShape& s = std::get<1>(info.param);
    return std::get<0>(info.param) + "_m" + std::to_string(s.m) + "_k" + std::to_string(s.k);
}

class OptimizedQuantizationTest : public OptimizedTableTest<QuantizationParam> {};

// The scale is 127 / max|x| on every table (a maximum does not depend on the
// order it is taken in) and each value goes through the same float
// operations, so the bytes and scales must match exactly, ties included.
TEST_P(OptimizedQuantizationTest, GivesTheReferenceBytesAndScales) {
    const auto& s = std::get<1>(GetParam());
    const auto x = quantization_rows(s.m, s.k);
    for (const bool round_to_nearest : {true, false}) {
        SCOPED_TRACE(round_to_nearest ? "shifted rounding" : "truncation");
        std::vector<int8_t> expected(x.size());
        std::vector<float> expected_scales(static_cast<size_t>(s.m));
        reference.quantize_rows_s8(x.data(), s.m, s.k, round_to_nearest, expected.data(), expected_scales.data());
        GuardedBuffer<int8_t> q(x.size(), int8_t{99});
        GuardedBuffer<float> scales(static_cast<size_t>(s.m), sentinel);
        table().quantize_rows_s8(x.data(), s.m, s.k, round_to_nearest, q.data(), scales.data());
        size_t differences = 0;
        for (size_t i = 0; i < x.size(); ++i)
            if (q[i] != expected[i] && differences++ == 0)
                ADD_FAILURE() << "row " << i / s.k << " column " << i % s.k << " (x = " << x[i] << "): "
                              << int{q[i]} << " instead of " << int{expected[i]};
        EXPECT_EQ(differences, 0u) << "bytes that differ from the reference";
        expect_same_bits(expected_scales, scales, 1);
        EXPECT_TRUE(q.guard_intact()) << "written past the bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    OddShapes, OptimizedQuantizationTest,
    testing::Combine(testing::ValuesIn(optimized_tables),
                     testing::Values(QuantizationShape{0, 7}, QuantizationShape{1, 1}, QuantizationShape{3, 17},
                                     QuantizationShape{31, 63}, QuantizationShape{33, 65},
                                     QuantizationShape{1000, 1000}, QuantizationShape{10, 1024})),
    quantization_name);

// ---- softmax, log-softmax, layer norm, activations ------------------------------

class OptimizedRowKernelTest : public OptimizedTableTest<std::string> {};

// Rows of n values, one kind per row: plain values, one value large enough
// that the others' exponentials fall below the normal range, one huge value,
// all equal, and masked entries (the decoder's lowest float, and -inf).
std::vector<float> softmax_rows(int64_t n) {
    const int64_t m = 5;
    auto values = random_floats(static_cast<size_t>(m * n), 41, -8.0f, 8.0f);
    values[static_cast<size_t>(n + n / 2)] = 100.0f;
    values[static_cast<size_t>(2 * n + n / 3)] = 1e30f;
    std::fill(values.begin() + 3 * n, values.begin() + 4 * n, 0.25f);
    for (int64_t c = 1; c < n; c += 3)
        values[static_cast<size_t>(4 * n + c)] =
            c % 2 ? std::numeric_limits<float>::lowest() : -std::numeric_limits<float>::infinity();
    return values;
}

// softmax serves attention, whose rows are at most 1024 positions long; the
// vocabulary's width is log_softmax's.
const int64_t softmax_widths[] = {1, 7, 17, 1000, 1024};
const int64_t log_softmax_widths[] = {1, 7, 17, 1000, 256206};

// Sums of exponentials in float32 (the optimised tables' lanes, the reference
// softmax in index order; the reference log_softmax sums in double) drift
// from the exact sum by about √n · u at these widths (u the unit roundoff),
// and each exponential may be a few ulp off.
double sum_tolerance(int64_t n) { return unit_roundoff * (4.0 * std::sqrt(static_cast<double>(n)) + 16.0); }

// Both sides sum exact double products and round once, so they agree to the
// last bit unless the double sums, taken in other orders, straddle a float
// rounding boundary: one ulp at most. (attention_kernels_test.cpp holds every
// table to the same bits where the double sums are exact.)
TEST_P(OptimizedRowKernelTest, DotHeadsMatchesTheReferenceToOneUlp) {
    for (const int64_t n : {int64_t{1}, int64_t{7}, int64_t{17}, int64_t{64}, int64_t{1000}}) {
        SCOPED_TRACE(testing::Message() << "head width " << n);
        const int64_t heads = 3, count = 11, width = heads * n;
        const auto a = random_floats(static_cast<size_t>(width), 51);
        auto rows = random_floats(static_cast<size_t>(2 * count * width), 52);
        rows[static_cast<size_t>(2 * width + n)] =
            1e20f;  // one huge product in row 1 (strided), head 1
        // Scattered rows in reverse order, stride-laid rows with gaps between them.
        std::vector<int64_t> offsets(static_cast<size_t>(count));
        for (int64_t t = 0; t < count; ++t)
            offsets[static_cast<size_t>(t)] = (count - 1 - t) * 2 * width + width;
        for (const bool scattered : {true, false}) {
            SCOPED_TRACE(scattered ? "scattered" : "strided");
            const int64_t* listed = scattered ? offsets.data() : nullptr;
            std::vector<float> expected(static_cast<size_t>(heads * count));
            reference.dot_heads_f32(a.data(), rows.data(), listed, 2 * width, count, heads, n,
                                    0.125f, expected.data(), count);
            GuardedBuffer<float> y(expected.size(), sentinel);
            table().dot_heads_f32(a.data(), rows.data(), listed, 2 * width, count, heads, n, 0.125f,
                                  y.data(), count);
            for (size_t i = 0; i < expected.size(); ++i) {
                const float e = expected[i];
                EXPECT_LE(std::fabs(double{y[i]} - e),
                          std::fabs(double{std::nextafter(e, INFINITY)} - e))
                    << "head " << i / count << " row " << i % count;
            }
            EXPECT_TRUE(y.guard_intact());
        }
    }
}

TEST_P(OptimizedRowKernelTest, SoftmaxStaysWithinFloatSummationError) {
    for (const int64_t n : softmax_widths) {
        SCOPED_TRACE(testing::Message() << "width " << n);
        const auto x = softmax_rows(n);
        const int64_t m = static_cast<int64_t>(x.size()) / n;
        auto expected = x;
        reference.softmax(expected.data(), m, n);
        GuardedBuffer<float> y(x.size(), sentinel);
        std::copy(x.begin(), x.end(), y.data());
        table().softmax(y.data(), m, n);
        // Exponentials below the normal range may be flushed to zero.
        expect_close(expected, y, n, [&](size_t i) { return sum_tolerance(n) * expected[i] + 2.0 * float_min; });
    }
}

TEST_P(OptimizedRowKernelTest, LogSoftmaxStaysWithinFloatSummationError) {
    for (const int64_t n : log_softmax_widths) {
        const auto rows = softmax_rows(n);
        for (int64_t r = 0; r * n < static_cast<int64_t>(rows.size()); ++r) {
            SCOPED_TRACE(testing::Message() << "width " << n << " row " << r);
            const float* x = rows.data() + r * n;
            std::vector<float> expected(static_cast<size_t>(n));
            reference.log_softmax(x, n, expected.data());
            GuardedBuffer<float> y(static_cast<size_t>(n), sentinel);
            table().log_softmax(x, n, y.data());
            const double max = *std::max_element(x, x + n);
            double sum = 0.0;
            for (int64_t c = 0; c < n; ++c) sum += std::exp(x[c] - max);
            const double log_sum = std::log(sum);
            // ln of the sum is off by about the sum's relative error; the two
            // subtractions add an ulp each of what they subtract.
            expect_close(expected, y, n, [&](size_t c) {
                return sum_tolerance(n) + 4.0 * unit_roundoff * (std::fabs(x[c] - max) + log_sum);
            });
        }
    }
}

// Rows of d values: plain values, one huge value, all equal (variance 0), and
// values far from zero, where the one-pass variance loses most of its digits.
std::vector<float> layer_norm_rows(int64_t d) {
    auto values = random_floats(static_cast<size_t>(4 * d), 51, -3.0f, 5.0f);
    values[static_cast<size_t>(d + d / 2)] = 1e4f;
    std::fill(values.begin() + 2 * d, values.begin() + 3 * d, 1000.1f);
    for (int64_t c = 0; c < d; ++c) values[static_cast<size_t>(3 * d + c)] = 3000.0f + 0.25f * values[c];
    return values;
}

TEST_P(OptimizedRowKernelTest, LayerNormMatchesToAFewUlp) {
    constexpr float epsilon = 1e-5f;
    for (const int64_t d : {int64_t{1}, int64_t{7}, int64_t{17}, int64_t{1000}, int64_t{1024}}) {
        SCOPED_TRACE(testing::Message() << "width " << d);
        const auto x = layer_norm_rows(d);
        const int64_t m = static_cast<int64_t>(x.size()) / d;
        const auto gamma = random_floats(static_cast<size_t>(d), 52);
        const auto beta = random_floats(static_cast<size_t>(d), 53);
        std::vector<float> expected(x.size());
        reference.layer_norm(x.data(), m, d, gamma.data(), beta.data(), epsilon, expected.data());
        GuardedBuffer<float> y(x.size(), sentinel);
        table().layer_norm(x.data(), m, d, gamma.data(), beta.data(), epsilon, y.data());
        // Mean and 1/deviation as the reference forms them, to scale the
        // tolerance: both may come out one ulp apart when the double sums are
        // added in another order.
        std::vector<double> tolerances(x.size());
        for (int64_t i = 0; i < m; ++i) {
            const float* row = x.data() + i * d;
            double sum = 0.0, squares = 0.0;
            for (int64_t c = 0; c < d; ++c) {
                sum += row[c];
                squares += double{row[c]} * row[c];
            }
            const float mean = static_cast<float>(sum) / static_cast<float>(d);
            const float variance =
                std::max(static_cast<float>(squares) / static_cast<float>(d) - mean * mean, 0.0f);
            const double inverse_deviation = 1.0 / std::sqrt(double{variance} + epsilon);
            for (int64_t c = 0; c < d; ++c)
                tolerances[static_cast<size_t>(i * d + c)] =
                    8.0 * unit_roundoff *
                    ((std::fabs(row[c] - mean) + std::fabs(mean)) * inverse_deviation * std::fabs(gamma[c]) +
                     std::fabs(beta[c]));
        }
        expect_close(expected, y, d, [&](size_t i) { return tolerances[i]; });
    }
}

TEST_P(OptimizedRowKernelTest, ActivationsStayWithinAFewUlpOfTheReference) {
    const Activation kinds[] = {Activation::relu,         Activation::gelu_tanh, Activation::swish,
                                Activation::gelu,         Activation::gelu_sigmoid, Activation::tanh,
                                Activation::sigmoid};
    for (const Activation kind : kinds) {
        for (const int64_t n : {int64_t{1}, int64_t{7}, int64_t{17}, int64_t{1000}}) {
            SCOPED_TRACE(testing::Message() << "activation kind " << static_cast<int>(kind) << ", width " << n);
            auto x = random_floats(static_cast<size_t>(n), 61, -8.0f, 8.0f);
            x[0] = -0.0f;
            x[static_cast<size_t>(n / 2)] = n % 2 ? 1e4f : -1e4f;
            auto expected = x;
            reference.activation(kind, expected.data(), n);
            GuardedBuffer<float> y(x.size(), sentinel);
            std::copy(x.begin(), x.end(), y.data());
            table().activation(kind, y.data(), n);
            expect_close(expected, y, n, [&](size_t c) { return 4.0 * unit_roundoff * std::fabs(expected[c]); });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, OptimizedRowKernelTest, testing::ValuesIn(optimized_tables),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace nllb
