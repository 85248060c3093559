// log_softmax_top on every table this CPU can run: the log-probs it writes
// are its own table's log_softmax, bit for bit, and the best values it picks
// are those of a full sort of them, ties to the lower index, on rows that end
// mid-vector and rows full of ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/kernels.h"

namespace nllb {
namespace {

using test::GuardedBuffer;
using test::random_floats;
using test::same_bits;

constexpr float sentinel = 12345.0f;

enum class Values { spread, few_distinct, masked };

// Random values; or values from {0, 1, 2, 3}, so that the largest one
// repeats; or every third value the decoder's lowest float (a disabled token).
std::vector<float> row_of(Values kind, int64_t n) {
    auto values = random_floats(static_cast<size_t>(n), static_cast<uint32_t>(n) + 7, -8.0f, 8.0f);
    for (size_t c = 0; c < values.size(); ++c) {
        if (kind == Values::few_distinct) values[c] = std::floor(std::fabs(values[c]) / 2.0f);
        if (kind == Values::masked && c % 3 == 0) values[c] = std::numeric_limits<float>::lowest();
    }
    return values;
}

class LogSoftmaxTopTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        table_ = kernels::find_table(GetParam());
        if (!table_) GTEST_SKIP() << "this CPU cannot run the " << GetParam() << " kernels";
    }
    const kernels::KernelTable& table() const { return *table_; }

private:
    const kernels::KernelTable* table_ = nullptr;
};

TEST_P(LogSoftmaxTopTest, WritesTheLogSoftmaxBitsAndPicksTheBestOfThem) {
    // A base of -1e10 rounds every score of a row to the same float: the
    // picks are then the first indices.
    for (const int64_t n : {1, 7, 16, 17, 63, 64, 65, 1000, 4099, 256206}) {
        for (const Values kind : {Values::spread, Values::few_distinct, Values::masked}) {
            const std::vector<float> x = row_of(kind, n);
            std::vector<float> expected(x.size());
            table().log_softmax(x.data(), n, expected.data());
            for (const float base : {0.0f, -3.25f, -1e10f}) {
                std::vector<int64_t> order(x.size());
                std::iota(order.begin(), order.end(), int64_t{0});
                std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
                    return expected[static_cast<size_t>(a)] + base >
                           expected[static_cast<size_t>(b)] + base;
                });
                for (const int64_t count : {1, 3, 8, 200}) {
                    SCOPED_TRACE(testing::Message()
                                 << "n " << n << ", values " << static_cast<int>(kind) << ", base "
                                 << base << ", count " << count);
                    GuardedBuffer<float> y(x.size(), sentinel);
                    GuardedBuffer<float> values(static_cast<size_t>(count), sentinel);
                    GuardedBuffer<int64_t> indices(static_cast<size_t>(count), -1);
                    const int64_t kept = table().log_softmax_top(x.data(), n, y.data(), base, count,
                                                                 values.data(), indices.data());

                    ASSERT_EQ(kept, std::min(count, n));
                    size_t differences = 0;
                    for (size_t c = 0; c < x.size(); ++c)
                        differences += !same_bits(y[c], expected[c]);
                    EXPECT_EQ(differences, 0u) << "log-probs that differ from log_softmax";
                    for (int64_t k = 0; k < kept; ++k) {
                        const int64_t index = order[static_cast<size_t>(k)];
                        EXPECT_EQ(indices[static_cast<size_t>(k)], index) << "pick " << k;
                        EXPECT_TRUE(same_bits(values[static_cast<size_t>(k)],
                                              expected[static_cast<size_t>(index)] + base))
                            << "pick " << k;
                    }
                    EXPECT_TRUE(y.guard_intact() && values.guard_intact() && indices.guard_intact())
                        << "written past an output";

                    // Without the row of log-probs: the same picks, bit for bit.
                    std::vector<float> values_only(static_cast<size_t>(kept));
                    std::vector<int64_t> indices_only(static_cast<size_t>(kept));
                    EXPECT_EQ(table().log_softmax_top(x.data(), n, nullptr, base, count, values_only.data(),
                                                      indices_only.data()),
                              kept);
                    for (int64_t k = 0; k < kept; ++k) {
                        EXPECT_EQ(indices_only[static_cast<size_t>(k)], indices[static_cast<size_t>(k)]);
                        EXPECT_TRUE(same_bits(values_only[static_cast<size_t>(k)], values[static_cast<size_t>(k)]));
                    }
                }
            }
        }
    }
}

// Log-probs may be written over the logits they come from.
TEST_P(LogSoftmaxTopTest, WorksInPlace) {
    const int64_t n = 1003;
    std::vector<float> row = row_of(Values::few_distinct, n);
    std::vector<float> expected(row.size());
    float expected_value = 0.0f;
    int64_t expected_index = -1;
    table().log_softmax_top(row.data(), n, expected.data(), 0.0f, 1, &expected_value,
                            &expected_index);

    float value = 0.0f;
    int64_t index = -1;
    table().log_softmax_top(row.data(), n, row.data(), 0.0f, 1, &value, &index);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.begin(), same_bits));
    EXPECT_EQ(index, expected_index);
    EXPECT_TRUE(same_bits(value, expected_value));
}

// A model that yields NaN logits must still leave the search valid tokens:
// NaN fills the list in index order, as a first-index argmax returns 0.
TEST_P(LogSoftmaxTopTest, NaNRowStillNamesItsFirstIndices) {
    for (const int64_t n : {5, 37}) {
        const std::vector<float> x(static_cast<size_t>(n), std::numeric_limits<float>::quiet_NaN());
        std::vector<float> y(x.size());
        std::vector<float> values(8);
        std::vector<int64_t> indices(8, -1);
        const int64_t kept =
            table().log_softmax_top(x.data(), n, y.data(), 0.0f, 8, values.data(), indices.data());
        ASSERT_EQ(kept, std::min<int64_t>(8, n));
        for (int64_t k = 0; k < kept; ++k) EXPECT_EQ(indices[static_cast<size_t>(k)], k);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, LogSoftmaxTopTest,
                         testing::Values("reference", "avx2", "avx512_vnni"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
}  // namespace nllb
