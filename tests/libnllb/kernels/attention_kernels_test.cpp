// The attention kernels of every table this CPU can run against a plain
// scalar computation in the order attention used before they walked the rows
// once: head by head, and within a head key by key. The kernels must give
// its bits, whatever order they visit heads and keys in, on scattered rows
// (a decoder's cache) and strided ones, with head widths that end mid-vector
// and key counts that end mid-tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/kernels.h"

namespace nllb {
namespace {

using test::GuardedBuffer;
using test::random_floats;
using test::expect_same_bits;

constexpr float sentinel = 12345.0f;

struct HeadShape {
    int64_t heads;  // in the group the kernels are given
    int64_t head_dim;
    int64_t count;  // keys
};

void PrintTo(const HeadShape& shape, std::ostream* out) {
    *out << shape.heads << " heads of " << shape.head_dim << ", " << shape.count << " keys";
}

using AttentionParam = std::tuple<std::string, HeadShape>;

std::string attention_name(const testing::TestParamInfo<AttentionParam>& info) {
    const auto& [table, shape] = info.param;
    std::ostringstream name;
    name << table << "_" << shape.heads << "heads_of_" << shape.head_dim << "_" << shape.count
         << "keys";
    return name.str();
}

// Floats of at most 22 significant bits on a grid of 2^-20 in [-2, 2]: the
// products of two have at most 43 and a head's sum of up to 64 of them at most
// 49, so every double sum is exact and its order cannot change the rounded
// dot. Scores of every table must then have the same bits, not only agree to
// one ulp.
std::vector<float> grid_floats(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int32_t> distribution(-(1 << 21), 1 << 21);
    std::vector<float> values(count);
    for (float& value : values)
        value = std::ldexp(static_cast<float>(distribution(generator)), -20);
    return values;
}

// Rows of a wider model laid out like a decoder's cache: the group's heads
// start one head into each row, and the rows are listed in reverse order with
// gaps between them, or evenly spaced.
struct Rows {
    int64_t width;         // floats of one row of the model
    int64_t first_column;  // where the group starts in a row
    std::vector<float> storage;
    std::vector<int64_t> offsets;  // scattered: where key t's row starts
    int64_t stride;                // strided: row t starts at t * stride

    Rows(const HeadShape& shape, std::vector<float> values)
        : width((shape.heads + 2) * shape.head_dim),
          first_column(shape.head_dim),
          storage(std::move(values)),
          offsets(static_cast<size_t>(shape.count)),
          stride(2 * width) {
        for (int64_t t = 0; t < shape.count; ++t)
            offsets[static_cast<size_t>(t)] = (shape.count - 1 - t) * 2 * width + width;
    }
    static size_t floats(const HeadShape& shape) {
        return static_cast<size_t>(2 * shape.count * (shape.heads + 2) * shape.head_dim);
    }
    const float* group() const { return storage.data() + first_column; }
    const float* row(int64_t t, bool scattered) const {
        return group() + (scattered ? offsets[static_cast<size_t>(t)] : t * stride);
    }
};

// The old order: for each head, a pass over every key.
std::vector<float> plain_scores(const float* query, const Rows& rows, bool scattered,
                                const HeadShape& shape, float scale, int64_t score_stride) {
    std::vector<float> scores(static_cast<size_t>(shape.heads * score_stride), sentinel);
    for (int64_t h = 0; h < shape.heads; ++h) {
        for (int64_t t = 0; t < shape.count; ++t) {
            const float* key = rows.row(t, scattered) + h * shape.head_dim;
            double dot = 0.0;
            for (int64_t c = 0; c < shape.head_dim; ++c)
                dot += double{query[h * shape.head_dim + c]} * key[c];
            scores[static_cast<size_t>(h * score_stride + t)] = static_cast<float>(dot) * scale;
        }
    }
    return scores;
}

std::vector<float> plain_weighted_sums(const std::vector<float>& p, int64_t p_stride,
                                       const Rows& rows, bool scattered, const HeadShape& shape,
                                       std::vector<float> out) {
    for (int64_t h = 0; h < shape.heads; ++h) {
        for (int64_t t = 0; t < shape.count; ++t) {
            const float weight = p[static_cast<size_t>(h * p_stride + t)];
            const float* value = rows.row(t, scattered) + h * shape.head_dim;
            for (int64_t c = 0; c < shape.head_dim; ++c) {
                float& sum = out[static_cast<size_t>(h * shape.head_dim + c)];
                sum = sum + weight * value[c];
            }
        }
    }
    return out;
}

class AttentionKernelTest : public testing::TestWithParam<AttentionParam> {
protected:
    void SetUp() override {
        const std::string& name = std::get<0>(GetParam());
        table_ = kernels::find_table(name);
        if (!table_) GTEST_SKIP() << "this CPU cannot run the " << name << " kernels";
    }
    const kernels::KernelTable& table() const { return *table_; }
    const HeadShape& shape() const { return std::get<1>(GetParam()); }

private:
    const kernels::KernelTable* table_ = nullptr;
};

TEST_P(AttentionKernelTest, ScoresGiveThePlainPerHeadBits) {
    const HeadShape& s = shape();
    const Rows rows(s, grid_floats(Rows::floats(s), 71));
    const auto query = grid_floats(static_cast<size_t>(s.heads * s.head_dim), 72);
    const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(s.head_dim)));
    const int64_t score_stride = s.count + 3;  // scores of one head end before the next head's
    for (const bool scattered : {true, false}) {
        SCOPED_TRACE(scattered ? "scattered" : "strided");
        const auto expected = plain_scores(query.data(), rows, scattered, s, scale, score_stride);
        GuardedBuffer<float> scores(expected.size(), sentinel);
        table().dot_heads_f32(query.data(), rows.group(), scattered ? rows.offsets.data() : nullptr,
                              rows.stride, s.count, s.heads, s.head_dim, scale, scores.data(),
                              score_stride);
        expect_same_bits(expected, scores, score_stride);
    }
}

TEST_P(AttentionKernelTest, WeightedSumsGiveThePlainPerHeadBits) {
    const HeadShape& s = shape();
    const Rows rows(s, random_floats(Rows::floats(s), 81));
    const int64_t p_stride = s.count + 2;
    auto p = random_floats(static_cast<size_t>(s.heads * p_stride), 82, 0.0f, 1.0f);
    p[static_cast<size_t>(s.count / 2)] = 1e30f;  // one weight that dwarfs the rest
    const auto start = random_floats(static_cast<size_t>(s.heads * s.head_dim), 83);
    for (const bool scattered : {true, false}) {
        SCOPED_TRACE(scattered ? "scattered" : "strided");
        const auto expected = plain_weighted_sums(p, p_stride, rows, scattered, s, start);
        GuardedBuffer<float> out(expected.size(), sentinel);
        std::copy(start.begin(), start.end(), out.data());
        table().weighted_sum_heads_f32(p.data(), p_stride, rows.group(),
                                       scattered ? rows.offsets.data() : nullptr, rows.stride,
                                       s.count, s.heads, s.head_dim, out.data());
        expect_same_bits(expected, out, s.head_dim);
    }
}

// Odd head widths with vector tails, the model's own heads of 64, key counts
// below a tile, ending mid-tile and filling whole tiles, and more keys than
// the kernels fetch ahead.
INSTANTIATE_TEST_SUITE_P(EveryTable, AttentionKernelTest,
                         testing::Combine(testing::Values("reference", "avx2", "avx512_vnni"),
                                          testing::Values(HeadShape{5, 13, 37}, HeadShape{1, 7, 3},
                                                          HeadShape{3, 1, 5}, HeadShape{2, 17, 1},
                                                          HeadShape{16, 64, 21},
                                                          HeadShape{4, 9, 100})),
                         attention_name);

}  // namespace
}  // namespace nllb
