// Embedding lookup: dequantization order for int8 rows, scaling, positions and
// the bounds that protect against bad ids and overlong sequences.
#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "layers/embeddings.h"

namespace nllb {
namespace {

// Members are initialized in declaration order, and weights and table store pointers to the
// members above them, so the order must stay. A copy would still point into the original object.
struct TinyTable {
    std::vector<int8_t> q = {10, -20, 127, 3, 0, -128};  // 3 rows of 2
    std::vector<float> scales = {3.0f, 7.0f, 0.5f};
    std::vector<float> positions = {0.25f, -0.5f, 1.0f, 2.0f};  // 2 rows of 2
    LinearWeights weights{3, 2, nullptr, q.data(), scales.data(), nullptr};
    EmbeddingTable table{&weights, 8.0f, positions.data(), 2};
};

TEST(Embeddings, Int8RowsUseTheRoundedInverseScale) {
    TinyTable t;
    const int32_t ids[] = {1, 0};
    const int64_t positions[] = {0, 1};
    float out[4];
    embed(t.table, ids, positions, 2, out);
    // The reciprocal is rounded to float before it is multiplied. Dividing 127 by 7 directly can
    // round differently, and the comparisons are exact, so the expressions must keep this order of
    // operations. The ids are reversed to tell the id from the position.
    const float inverse1 = 1.0f / 7.0f, inverse0 = 1.0f / 3.0f;
    EXPECT_EQ(out[0], 127.0f * inverse1 * 8.0f + 0.25f);
    EXPECT_EQ(out[1], 3.0f * inverse1 * 8.0f - 0.5f);
    EXPECT_EQ(out[2], 10.0f * inverse0 * 8.0f + 1.0f);
    EXPECT_EQ(out[3], -20.0f * inverse0 * 8.0f + 2.0f);
}

TEST(Embeddings, Float32Rows) {
    const std::vector<float> rows = {1.0f, 2.0f, 3.0f, 4.0f};
    const std::vector<float> positions = {0.5f, 0.25f};
    const LinearWeights weights{2, 2, rows.data(), nullptr, nullptr, nullptr};
    const EmbeddingTable table{&weights, 2.0f, positions.data(), 1};
    // Row 1 is {3, 4}, which gives 3 * 2 + 0.5 = 6.5 and 4 * 2 + 0.25 = 8.25. These values are
    // exact in float32.
    const int32_t id = 1;
    const int64_t position = 0;
    float out[2];
    embed(table, &id, &position, 1, out);
    EXPECT_EQ(out[0], 6.5f);
    EXPECT_EQ(out[1], 8.25f);
}

// Each case spoils one field and keeps the other valid, so the error can only come from the named
// bound. The table has 3 ids and 2 positions, which makes 3 and 2 the first values past the end.
struct BadLookup {
    const char* name;
    int32_t id;
    int64_t position;
};

class EmbeddingBoundsTest : public testing::TestWithParam<BadLookup> {};

TEST_P(EmbeddingBoundsTest, Throws) {
    TinyTable t;
    float out[2] = {42.0f, 42.0f};
    EXPECT_THROW(embed(t.table, &GetParam().id, &GetParam().position, 1, out), Error);
}

INSTANTIATE_TEST_SUITE_P(Lookups, EmbeddingBoundsTest,
                         testing::Values(BadLookup{"negative_id", -1, 0}, BadLookup{"id_past_vocabulary", 3, 0},
                                         BadLookup{"position_past_table", 0, 2},
                                         BadLookup{"negative_position", 0, -1}),
                         [](const testing::TestParamInfo<BadLookup>& info) { return info.param.name; });

}  // namespace
}  // namespace nllb
