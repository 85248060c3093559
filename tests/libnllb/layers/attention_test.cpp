// Multi-head attention against a double-precision computation, and the key
// limit that keeps padding and other sentences out of the softmax.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "../kernels/kernel_test_support.h"
#include "layers/attention.h"

namespace nllb {
namespace {

// softmax over keys of (q_h · k_h) / sqrt(head_dim), times v_h, per head.
std::vector<double> expected_attention(const std::vector<float>& q, const std::vector<float>& k,
                                       const std::vector<float>& v, int64_t keys, int64_t heads,
                                       int64_t d) {
    // Heads take consecutive blocks of columns, so d must be a multiple of heads. With a
    // remainder, the last columns would belong to no head and stay 0.
    const int64_t head_dim = d / heads;
    std::vector<double> out(static_cast<size_t>(d), 0.0);
    for (int64_t h = 0; h < heads; ++h) {
        std::vector<double> scores(static_cast<size_t>(keys));
        // The largest score is subtracted before exp, so the exponents are at most 0 and cannot
        // overflow. The best key contributes exp(0) = 1, which also keeps sum at 1 or more when
        // there is a key.
        double max = -1e300, sum = 0.0;
        for (int64_t t = 0; t < keys; ++t) {
            double dot = 0.0;
            // Widening one factor makes the product and the running sum double, so the reference
            // does not carry float32 rounding of its own.
            for (int64_t c = h * head_dim; c < (h + 1) * head_dim; ++c) dot += double{q[c]} * k[t * d + c];
            scores[t] = dot / std::sqrt(double(head_dim));
            max = std::max(max, scores[t]);
        }
        // The assignment inside the sum replaces each score with its unnormalized weight. The
        // division by sum follows in the next loop, once the total is known.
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

// A row's heads split into groups, each attended on its own over scattered
// rows, give the bits of all heads at once over the same rows evenly spaced.
TEST(Attention, HeadGroupsOverScatteredRowsGiveTheBitsOfOneCall) {
    const int64_t d = 15, heads = 5, keys = 7;
    const auto q = test::random_floats(d, 44);
    const auto k = test::random_floats(keys * d, 45);
    const auto v = test::random_floats(keys * d, 46);
    std::vector<float> whole(d);
    attend(q.data(), d, 1, k.data(), v.data(), d, keys, heads, d, whole.data());
    // The same keys and values, stored in reverse order with a gap before each.
    std::vector<float> scattered_k(2 * keys * d, 1e30f), scattered_v(2 * keys * d, 1e30f);
    // Row t moves to slot keys - 1 - t of double-width slots, in the second half of the slot. With
    // d = 15 and 7 keys, key 0 lands at 6 * 30 + 15 = 195 and ends exactly at the buffer's 210
    // values, while key 6 lands at 15. The gaps keep 1e30, so reading a wrong row would swamp the
    // result.
    std::vector<int64_t> offsets(keys);
    for (int64_t t = 0; t < keys; ++t) {
        offsets[t] = (keys - 1 - t) * 2 * d + d;
        std::copy(k.begin() + t * d, k.begin() + (t + 1) * d, scattered_k.begin() + offsets[t]);
        std::copy(v.begin() + t * d, v.begin() + (t + 1) * d, scattered_v.begin() + offsets[t]);
    }
    // Rows are located through the offsets here, so the stride is given as 0. The evenly spaced
    // form used further down passes a null offset pointer and the stride d instead.
    const KeyValueRows rows{scattered_k.data(), scattered_v.data(), offsets.data(), 0, keys};
    // One spare slot follows each head's probabilities. It must still hold 777 at the end, which
    // catches a head that writes one key too many.
    const int64_t stride = keys + 1;
    test::GuardedBuffer<float> out(d, 777.0f), probabilities(heads * stride, 777.0f);
    // The pairs are half-open head ranges that together cover heads 0 to 4 once, deliberately out
    // of order. A head has 15 / 5 = 3 columns, so the group 3 to 5 fills columns 9 to 14 of out
    // and must leave the other groups' columns alone.
    for (const auto& [first, last] : {std::pair<int64_t, int64_t>{3, 5}, {0, 2}, {2, 3}})
        attend_heads(q.data(), rows, heads, d, first, last, out.data(), probabilities.data(),
                     stride);
    // The comparison is exact: grouping heads or scattering rows must not change the rounding of a
    // single bit.
    EXPECT_EQ(std::vector<float>(out.data(), out.data() + d), whole);
    EXPECT_TRUE(out.guard_intact());
    for (int64_t h = 0; h < heads; ++h) {
        double sum = 0.0;
        for (int64_t t = 0; t < keys; ++t) sum += probabilities[h * stride + t];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "head " << h;
        EXPECT_EQ(probabilities[h * stride + keys], 777.0f) << "past head " << h;
    }
    EXPECT_TRUE(probabilities.guard_intact());
}

// The alignment attention: the mean over the first heads of their softmaxed
// scores.
TEST(Attention, HeadMeanAveragesTheFirstHeadsProbabilities) {
    const int64_t d = 15, heads = 3, head_dim = 5, keys = 7;
    const auto q = test::random_floats(d, 41);
    const auto k = test::random_floats(keys * d, 42);
    const auto v = test::random_floats(keys * d, 43);
    const KeyValueRows rows{k.data(), v.data(), nullptr, d, keys};
    std::vector<float> out(d), probabilities(heads * keys);
    attend_heads(q.data(), rows, heads, d, 0, heads, out.data(), probabilities.data(), keys);
    // One head alone: attention over its columns with a single head.
    auto head_probabilities = [&](int64_t h) {
        std::vector<float> alone(head_dim), scores(keys);
        const KeyValueRows columns{k.data() + h * head_dim, v.data() + h * head_dim, nullptr, d,
                                   keys};
        attend_heads(q.data() + h * head_dim, columns, 1, head_dim, 0, 1, alone.data(),
                     scores.data(), keys);
        return scores;
    };
    // A mean over 0 heads is a legal request and must give zeros. The division below is skipped
    // for it, so expected stays 0.
    for (int64_t mean_heads : {0, 1, 2, 3}) {
        test::GuardedBuffer<float> mean(keys, 777.0f);
        mean_of_heads(probabilities.data(), keys, keys, mean_heads, mean.data());
        EXPECT_TRUE(mean.guard_intact());
        for (int64_t t = 0; t < keys; ++t) {
            double expected = 0.0;
            for (int64_t h = 0; h < mean_heads; ++h) expected += head_probabilities(h)[t];
            if (mean_heads > 0) expected /= mean_heads;
            EXPECT_NEAR(mean[t], expected, 1e-6) << mean_heads << " heads, key " << t;
        }
    }
}

// The first call sees ordinary numbers in all five rows and sets the baseline; the rows past the
// limit are spoiled only afterwards. A NaN key that reached the softmax would spread to the
// output, and NaN never compares equal, so the exact comparison fails on it.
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
    // Each row holds 3 * d = 18 values: the query in 0 to 5, the key in 6 to 11 and the value in
    // 12 to 17. The loop copies these parts into packed arrays for a second call.
    const auto qkv = test::random_floats(rows * 3 * d, 37);
    std::vector<float> q, k, v;
    for (int64_t r = 0; r < rows; ++r) {
        q.insert(q.end(), qkv.begin() + r * 3 * d, qkv.begin() + r * 3 * d + d);
        k.insert(k.end(), qkv.begin() + r * 3 * d + d, qkv.begin() + r * 3 * d + 2 * d);
        v.insert(v.end(), qkv.begin() + r * 3 * d + 2 * d, qkv.begin() + (r + 1) * 3 * d);
    }
    std::vector<float> strided(rows * d), packed(rows * d);
    // The three inputs point into the same buffer at offsets 0, d and 2 * d and share the stride 3
    // * d. The output is packed at d values per row in both calls, so the results can be compared
    // whole.
    attend(qkv.data(), 3 * d, rows, qkv.data() + d, qkv.data() + 2 * d, 3 * d, rows, heads, d, strided.data());
    attend(q.data(), d, rows, k.data(), v.data(), d, rows, heads, d, packed.data());
    EXPECT_EQ(strided, packed);
}

TEST(Attention, NoKeysGivesZeros) {
    // With no keys the key and value pointers may be null. The output starts at 5, so the zeros
    // have to be written and not merely left over.
    const std::vector<float> q(4, 1.0f);
    std::vector<float> out(4, 5.0f);
    attend(q.data(), 4, 1, nullptr, nullptr, 4, 0, 2, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace nllb
