// Multi-head attention against a double-precision computation, and the key
// limit that keeps padding and other sentences out of the softmax.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../kernels/kernel_test_support.h"
#include "layers/attention.h"

namespace nllb {
namespace {

// softmax over keys of (q_h · k_h) / sqrt(head_dim), times v_h, per head.
std::vector<double> expected_attention(const std::vector<float>& q, const std::vector<float>& k,
                                       const std::vector<float>& v, int64_t keys, int64_t heads,
                                       int64_t d) {
    const int64_t head_dim = d / heads;
    std::vector<double> out(static_cast<size_t>(d), 0.0);
    for (int64_t h = 0; h < heads; ++h) {
        std::vector<double> scores(static_cast<size_t>(keys));
        double max = -1e300, sum = 0.0;
        for (int64_t t = 0; t < keys; ++t) {
            double dot = 0.0;
            for (int64_t c = h * head_dim; c < (h + 1) * head_dim; ++c) dot += double{q[c]} * k[t * d + c];
            scores[t] = dot / std::sqrt(double(head_dim));
            max = std::max(max, scores[t]);
        }
        for (double& s : scores) sum += (s = std::exp(s - max));
        for (int64_t t = 0; t < keys; ++t)
            for (int64_t c = h * head_dim; c < (h + 1) * head_dim; ++c) out[c] += scores[t] / sum * v[t * d + c];
    }
    return out;
}

TEST(Attention, MatchesPerHeadSoftmaxOfScaledProducts) {
    const int64_t d = 15, heads = 3, keys = 7;
    const auto q = test::random_floats(d, 31);
    const auto k = test::random_floats(keys * d, 32);
    const auto v = test::random_floats(keys * d, 33);
    test::GuardedBuffer<float> out(d, 777.0f);
    attend(q.data(), d, 1, k.data(), v.data(), d, keys, heads, d, out.data());
    const auto expected = expected_attention(q, k, v, keys, heads, d);
    for (int64_t c = 0; c < d; ++c) EXPECT_NEAR(out[c], expected[c], 1e-5) << "column " << c;
    EXPECT_TRUE(out.guard_intact());
}

// The alignment attention: the mean over the first heads of their softmaxed
// scores, the output unchanged.
TEST(Attention, HeadMeanAveragesTheFirstHeadsProbabilities) {
    const int64_t d = 15, heads = 3, head_dim = 5, keys = 7;
    const auto q = test::random_floats(d, 41);
    const auto k = test::random_floats(keys * d, 42);
    const auto v = test::random_floats(keys * d, 43);
    std::vector<float> plain(d), probabilities(keys);
    attend(q.data(), d, 1, k.data(), v.data(), d, keys, heads, d, plain.data());
    // One head alone: attention over its columns with a single head.
    auto head_probabilities = [&](int64_t h) {
        std::vector<float> out(head_dim), scores(keys);
        attend(q.data() + h * head_dim, d, 1, k.data() + h * head_dim, v.data() + h * head_dim, d, keys, 1,
               head_dim, out.data(), scores.data());
        return scores;
    };
    for (int64_t mean_heads : {1, 2, 3}) {
        std::vector<float> out(d);
        test::GuardedBuffer<float> mean(keys, 777.0f);
        attend_with_head_mean(q.data(), k.data(), v.data(), d, keys, heads, d, out.data(), probabilities.data(),
                              mean_heads, mean.data());
        EXPECT_EQ(out, plain);
        EXPECT_TRUE(mean.guard_intact());
        for (int64_t t = 0; t < keys; ++t) {
            double expected = 0.0;
            for (int64_t h = 0; h < mean_heads; ++h) expected += head_probabilities(h)[t];
            EXPECT_NEAR(mean[t], expected / mean_heads, 1e-6) << mean_heads << " heads, key " << t;
        }
    }
}

TEST(Attention, KeysPastTheLimitAreIgnoredEvenWhenGarbage) {
    const int64_t d = 8, heads = 2, real_keys = 3;
    const auto q = test::random_floats(d, 34);
    auto k = test::random_floats(5 * d, 35);
    auto v = test::random_floats(5 * d, 36);
    std::vector<float> clean(d);
    attend(q.data(), d, 1, k.data(), v.data(), d, real_keys, heads, d, clean.data());
    for (int64_t i = real_keys * d; i < 5 * d; ++i) {
        k[i] = std::numeric_limits<float>::quiet_NaN();
        v[i] = 1e30f;
    }
    std::vector<float> with_garbage(d);
    attend(q.data(), d, 1, k.data(), v.data(), d, real_keys, heads, d, with_garbage.data());
    EXPECT_EQ(clean, with_garbage);
}

TEST(Attention, StridedRowsOfAFusedProjection) {
    // Queries, keys and values interleaved as the fused QKV output lays them out.
    const int64_t d = 6, heads = 2, rows = 4;
    const auto qkv = test::random_floats(rows * 3 * d, 37);
    std::vector<float> q, k, v;
    for (int64_t r = 0; r < rows; ++r) {
        q.insert(q.end(), qkv.begin() + r * 3 * d, qkv.begin() + r * 3 * d + d);
        k.insert(k.end(), qkv.begin() + r * 3 * d + d, qkv.begin() + r * 3 * d + 2 * d);
        v.insert(v.end(), qkv.begin() + r * 3 * d + 2 * d, qkv.begin() + (r + 1) * 3 * d);
    }
    std::vector<float> strided(rows * d), packed(rows * d);
    attend(qkv.data(), 3 * d, rows, qkv.data() + d, qkv.data() + 2 * d, 3 * d, rows, heads, d, strided.data());
    attend(q.data(), d, rows, k.data(), v.data(), d, rows, heads, d, packed.data());
    EXPECT_EQ(strided, packed);
}

TEST(Attention, NoKeysGivesZeros) {
    const std::vector<float> q(4, 1.0f);
    std::vector<float> out(4, 5.0f);
    attend(q.data(), 4, 1, nullptr, nullptr, 4, 0, 2, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace nllb
