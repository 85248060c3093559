// Model::load on the fixture's three model directories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "kernels/kernels.h"
#include "model/model.h"

namespace nllb {
namespace {

// Loads the small fixture models and checks the weights in memory against known shapes, known
// values and each other. The first test loads each directory in its natural type, then passes the
// weights through one helper for the configuration and one for shapes and for which pointers are
// filled. Two later tests ask Model::load for a type other than the stored one and compare the
// result with the directory that holds that type. Float to int8 must match exactly, while int8 to
// float may differ by half a quantization step. The tests share nothing but the fixture path.
const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// The floats are compared exactly, without tolerance. Both embedding scales equal sqrt(d_model):
// sqrt(64) = 8, which a float holds exactly.
void expect_tiny_config(const TransformerConfig& config) {
    EXPECT_EQ(config.d_model, 64);
    EXPECT_EQ(config.num_heads, 4);
    EXPECT_EQ(config.ffn_dim, 128);
    EXPECT_EQ(config.vocab_size, 420);
    EXPECT_EQ(config.max_positions, 256);
    EXPECT_EQ(config.activation, kernels::Activation::relu);
    EXPECT_EQ(config.encoder_embedding_scale, 8.0f);
    EXPECT_EQ(config.decoder_embedding_scale, 8.0f);
    EXPECT_EQ(config.layer_norm_epsilon, 1e-5f);
    EXPECT_TRUE(config.round_activations);
}

// Compute type decides which pointers must be set: float32 weights have f32 and no s8 or scale,
// int8 weights the reverse. The layer counts are asserted first; a mismatch leaves this helper,
// but the calling test goes on.
void expect_complete(const TransformerWeights& weights) {
    ASSERT_EQ(weights.encoder_layers.size(), 2u);
    ASSERT_EQ(weights.decoder_layers.size(), 2u);
    const bool int8 = weights.config.compute_type == ComputeType::int8;
    // A packed copy is expected only when the weights are int8 and the active kernel table
    // supplies a packing function. With float weights, or a table whose pack_s8 is null, packed
    // must stay null.
    const bool packing = int8 && kernels::active().pack_s8 != nullptr;
    // Matrices a GEMM multiplies by carry, in int8, the sums of their rows;
    // lookup tables need none.
    const auto check = [&](const LinearWeights& linear, int64_t out, int64_t in, bool bias,
                           bool multiplied = true) {
        EXPECT_EQ(linear.out_features, out);
        EXPECT_EQ(linear.in_features, in);
        EXPECT_EQ(linear.f32 != nullptr, !int8);
        EXPECT_EQ(linear.s8 != nullptr, int8);
        EXPECT_EQ(linear.scale != nullptr, int8);
        EXPECT_EQ(linear.bias != nullptr, bias);
        EXPECT_EQ(linear.row_sums != nullptr, int8 && multiplied);
        // Float matrices and lookup tables stop here, because their row_sums were just expected to
        // be null and the loop below reads them.
        if (!int8 || !multiplied) return;
        // Packed for the table active at load when it keeps a layout of its own.
        EXPECT_EQ(linear.packed != nullptr, packing);
        if (packing) EXPECT_EQ(linear.packed_for, &kernels::active());
        // The first and last rows stand for the whole matrix: for the 420 by 64 projection these
        // are rows 0 and 419, the latter starting at element 419 * 64 = 26816. A sum over 64 or
        // 128 int8 values stays far inside int32_t.
        for (const int64_t r : {int64_t{0}, out - 1}) {
            int32_t sum = 0;
            for (int64_t c = 0; c < in; ++c) sum += linear.s8[r * in + c];
            EXPECT_EQ(linear.row_sums[r], sum) << "row " << r;
        }
    };
    // The same matrix is checked twice in different roles. As an embedding it is only looked up,
    // so it must have no row sums; as the projection it is multiplied, so it must have them.
    check(weights.encoder_embeddings, 420, 64, false, false);
    check(weights.projection, 420, 64, false);
    for (const auto& layer : weights.encoder_layers) {
        // Query, key and value sit in one matrix, hence 3 * 64 = 192 output rows. Cross attention
        // keeps the query apart, so its key and value matrix has 2 * 64 = 128.
        check(layer.self_attention_qkv, 192, 64, true);
        check(layer.self_attention_out, 64, 64, true);
        check(layer.ffn_in, 128, 64, true);
        check(layer.ffn_out, 64, 128, true);
        EXPECT_NE(layer.ffn_norm.gamma, nullptr);
    }
    for (const auto& layer : weights.decoder_layers) {
        check(layer.cross_attention_query, 64, 64, true);
        check(layer.cross_attention_key_value, 128, 64, true);
        check(layer.cross_attention_out, 64, 64, true);
    }
    // One shared matrix: embeddings, decoder embeddings and projection (aliases).
    EXPECT_EQ(weights.encoder_embeddings.f32, weights.projection.f32);
    // Pointers are compared, not contents, so a second copy with equal values would fail. In
    // either compute type one of the f32 and s8 checks compares null with null, and the other one
    // does the work.
    EXPECT_EQ(weights.encoder_embeddings.s8, weights.projection.s8);
    EXPECT_EQ(weights.decoder_embeddings.scale, weights.projection.scale);
    // Their lookups read the packed copy, the only one kept in memory.
    EXPECT_EQ(weights.encoder_embeddings.packed, weights.projection.packed);
    EXPECT_EQ(weights.decoder_embeddings.packed, weights.projection.packed);
    EXPECT_EQ(weights.encoder_positions, weights.decoder_positions);
}

TEST(ModelLoad, LoadsEachFixtureWithItsNaturalComputeType) {
    const struct {
        const char* dir;
        ComputeType expected;
    } cases[] = {{"model-f32", ComputeType::float32},
                 {"model-int8", ComputeType::int8},
                 {"model-int8-txtvocab", ComputeType::int8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const auto model = Model::load(fixture / c.dir);
        expect_tiny_config(model->weights().config);
        EXPECT_EQ(model->weights().config.compute_type, c.expected);
        expect_complete(model->weights());
        EXPECT_EQ(model->vocabulary().size(), 420);
        EXPECT_EQ(model->decoder_start_id(), 2);
        EXPECT_EQ(model->eos_id(), 2);
        EXPECT_EQ(model->unk_id(), 3);
        // For an absent token find gives -1 while id falls back to the unknown token, here 3. The
        // two agree only if the token is really in the vocabulary.
        EXPECT_EQ(model->vocabulary().find("eng_Latn"), model->vocabulary().id("eng_Latn"));
    }
}

// Equality is exact because float32 weights must arrive unchanged. The literals carry enough
// digits to round to the very float that is stored.
TEST(ModelLoad, FloatValuesComeFromTheFile) {
    // First values from model-layout.json.
    const auto model = Model::load(fixture / "model-f32");
    const auto& w = model->weights();
    EXPECT_EQ(w.decoder_embeddings.f32[0], 0.5373360514640808f);
    EXPECT_EQ(w.decoder_embeddings.f32[1], -0.6909077167510986f);
    EXPECT_EQ(w.decoder_layers[0].cross_attention_norm.beta[0], 0.03351445496082306f);
    EXPECT_EQ(w.decoder_layers[0].cross_attention_norm.gamma[0], 0.7820621728897095f);
}

TEST(ModelLoad, FloatModelQuantizedAtLoadEqualsTheInt8File) {
    const auto quantized = Model::load(fixture / "model-f32", ComputeType::int8);
    const auto stored = Model::load(fixture / "model-int8");
    const auto& a = quantized->weights();
    const auto& b = stored->weights();
    ASSERT_EQ(a.config.compute_type, ComputeType::int8);
    // Compares every quantized element and every row scale without tolerance, so quantizing at
    // load has to round just as the stored file did. The shape assertion comes before the loops
    // that index y by the size of x. A failed assertion ends this lambda only, and the remaining
    // matrices are still compared.
    const auto same = [](const LinearWeights& x, const LinearWeights& y) {
        const size_t n = static_cast<size_t>(x.out_features * x.in_features);
        ASSERT_EQ(x.out_features, y.out_features);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(x.s8[i], y.s8[i]) << "element " << i;
        for (int64_t r = 0; r < x.out_features; ++r) ASSERT_EQ(x.scale[r], y.scale[r]) << "row " << r;
    };
    same(a.decoder_embeddings, b.decoder_embeddings);
    same(a.projection, b.projection);
    for (size_t i = 0; i < 2; ++i) {
        same(a.encoder_layers[i].self_attention_qkv, b.encoder_layers[i].self_attention_qkv);
        same(a.encoder_layers[i].self_attention_out, b.encoder_layers[i].self_attention_out);
        same(a.encoder_layers[i].ffn_in, b.encoder_layers[i].ffn_in);
        same(a.encoder_layers[i].ffn_out, b.encoder_layers[i].ffn_out);
        same(a.decoder_layers[i].self_attention_qkv, b.decoder_layers[i].self_attention_qkv);
        same(a.decoder_layers[i].cross_attention_query, b.decoder_layers[i].cross_attention_query);
        same(a.decoder_layers[i].cross_attention_key_value, b.decoder_layers[i].cross_attention_key_value);
        same(a.decoder_layers[i].cross_attention_out, b.decoder_layers[i].cross_attention_out);
        same(a.decoder_layers[i].ffn_in, b.decoder_layers[i].ffn_in);
        same(a.decoder_layers[i].ffn_out, b.decoder_layers[i].ffn_out);
    }
}

TEST(ModelLoad, Int8ModelDequantizedAtLoadIsCloseToTheFloatFile) {
    const auto dequantized = Model::load(fixture / "model-int8", ComputeType::float32);
    const auto original = Model::load(fixture / "model-f32");
    const auto& a = dequantized->weights().encoder_layers[1].ffn_out;
    const auto& b = original->weights().encoder_layers[1].ffn_out;
    ASSERT_NE(a.f32, nullptr);
    for (int64_t r = 0; r < a.out_features; ++r) {
        // Each row has its own scale, so the tolerance is rebuilt per row from the largest
        // magnitude in the float file. With amax 0.635 one step is 0.005 and the allowed error
        // just over 0.0025; the extra 0.0001 of a step leaves room for float rounding. A row of
        // zeros gives a tolerance of 0 and must come back as exact zeros.
        float amax = 0;
        for (int64_t c = 0; c < a.in_features; ++c) amax = std::max(amax, std::fabs(b.f32[r * a.in_features + c]));
        for (int64_t c = 0; c < a.in_features; ++c) {
            const int64_t i = r * a.in_features + c;
            // Quantization error is at most half a step of amax / 127.
            EXPECT_NEAR(a.f32[i], b.f32[i], amax / 127.0f * 0.5001f);
        }
    }
}

}  // namespace
}  // namespace nllb
