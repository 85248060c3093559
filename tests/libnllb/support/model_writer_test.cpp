// The model writer: byte-exact round trips of the fixture and random models
// that load back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "format/model_file.h"
#include "model/model.h"
#include "model/vocabulary.h"
#include "support/model_writer.h"
#include "support/random_model.h"
#include "temp_dir.h"

namespace nllb {
namespace {

using testing::read_file_bytes;
using testing::TempDir;

// Checks the test support code that writes model files, mostly by comparing its output with the
// fixture or by loading it again. Fixture arrays are read, their aliases expanded into full
// copies, and the writer has to find the duplicates again to reproduce the file byte for byte. A
// handmade list of arrays then pins down the aliasing rules. The last two tests cover generated
// models: their position table, their shape after loading, and that the same input gives the same
// file.
const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// Hands over the address and length of the view's bytes, so the ModelFile behind the view has to
// stay open until the array has been written. The name is a separate parameter so that an alias
// can carry its target's data.
WriterArray view_array(const std::string& name, const TensorView& view) {
    return {name, view.dtype, view.shape, {view.data, view.num_bytes}, {}};
}

// The file's arrays with each alias written out as a copy of its target, as
// a converter holds them before it looks for identical arrays. Scales of
// aliased weights are left out: they never exist on their own.
std::vector<WriterArray> arrays_with_aliases_expanded(const ModelFile& file) {
    std::vector<WriterArray> arrays;
    for (const auto& view : file.variables()) arrays.push_back(view_array(view.name, view));
    // The target is looked up by name and dereferenced at once, which relies on each alias in the
    // file naming an array that exists.
    for (const auto& alias : file.aliases()) arrays.push_back(view_array(alias.name, *file.find(alias.target)));
    return arrays;
}

TEST(ModelWriter, RewritesEachFixtureModelBinByteForByte) {
    const struct {
        const char* source;
        bool quantize;
        // The third case quantizes the float arrays while writing and must arrive at the int8
        // fixture, so quantized values, scales and layout all have to agree with it.
        const char* expected;
    } cases[] = {{"model-f32", false, "model-f32"}, {"model-int8", false, "model-int8"}, {"model-f32", true, "model-int8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.quantize ? " quantized" : ""));
        const ModelFile file = ModelFile::open(fixture / c.source / "model.bin");
        TempDir dir;
        ModelWriterOptions options;
        options.quantize_int8 = c.quantize;
        write_model_bin(dir / "model.bin", arrays_with_aliases_expanded(file), options);
        const std::string written = read_file_bytes(dir / "model.bin");
        const std::string expected = read_file_bytes(fixture / c.expected / "model.bin");
        ASSERT_EQ(written.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
        EXPECT_TRUE(written == expected);
    }
}

// A default ModelConfig has to produce the fixture's config.json. The vocabulary goes through a
// load and back to text, so escaping and spacing must match the file too.
TEST(ModelWriter, WritesTheFixtureConfigAndVocabularyTextExactly) {
    EXPECT_EQ(config_json(ModelConfig{}), read_file_bytes(fixture / "model-f32" / "config.json"));
    const auto vocabulary = Vocabulary::load(fixture / "model-f32", "<unk>");
    std::vector<std::string> tokens;
    for (int32_t i = 0; i < vocabulary.size(); ++i) tokens.push_back(vocabulary.token(i));
    EXPECT_EQ(vocabulary_json(tokens), read_file_bytes(fixture / "model-f32" / "shared_vocabulary.json"));
}

TEST(ModelWriter, IdenticalArraysBecomeAliasesOfTheFirstNameButScalarsNever) {
    const std::vector<float> values = {1, 2, 3, 4};
    const int8_t zero = 0;
    // All three weights hold the same 16 bytes. "c/weight" comes first in this list, yet
    // "a/weight" is the one stored, so the first name is meant in sorted order. The two scalars
    // are equal as well, but both must remain.
    const std::vector<WriterArray> arrays = {
        {"c/weight", DType::float32, {2, 2}, as_bytes_of(values), {}},
        {"a/weight", DType::float32, {2, 2}, as_bytes_of(values), {}},
        {"b/weight", DType::float32, {4}, as_bytes_of(values), {}},  // other shape: kept
        {"s1", DType::int8, {}, {reinterpret_cast<const uint8_t*>(&zero), 1}, {}},
        {"s2", DType::int8, {}, {reinterpret_cast<const uint8_t*>(&zero), 1}, {}},
    };
    TempDir dir;
    ModelWriterOptions options;
    options.quantize_int8 = true;
    write_model_bin(dir / "model.bin", arrays, options);
    const ModelFile file = ModelFile::open(dir / "model.bin");
    std::vector<std::string> names;
    for (const auto& view : file.variables()) names.push_back(view.name);
    // b/weight is a vector, not a matrix: stored as float.
    EXPECT_EQ(names, (std::vector<std::string>{"a/weight", "a/weight_scale", "b/weight", "s1", "s2"}));
    ASSERT_EQ(file.aliases().size(), 1u);
    EXPECT_EQ(file.aliases()[0].name, "c/weight");
    EXPECT_EQ(file.aliases()[0].target, "a/weight");
    // The alias list has one entry, none for the scale, so find has to lead from the aliased
    // weight's scale name to the target's scale. Equal pointers show that it is the same array.
    EXPECT_EQ(file.find("c/weight_scale"), file.find("a/weight_scale"));
}

TEST(RandomModel, PositionTableIsTheFixturesSinusoid) {
    const ModelFile file = ModelFile::open(fixture / "model-f32" / "model.bin");
    const TensorView* stored = file.find("decoder/position_encodings/encodings");
    ASSERT_NE(stored, nullptr);
    // 256 positions of 64 values make 16384 floats or 65536 bytes. The size is asserted before the
    // loop, which reads the stored bytes by the table's length.
    const auto table = sinusoid_positions(256, 64);
    ASSERT_EQ(table.size() * sizeof(float), stored->num_bytes);
    for (size_t i = 0; i < table.size(); ++i) {
        float value;
        std::memcpy(&value, stored->data + i * sizeof(float), sizeof value);
        // float32 exp/sin differ by an ulp between math libraries; an ulp of an
        // angle near 258 is ~1.5e-5.
        ASSERT_NEAR(table[i], value, 2e-5f) << "element " << i;
    }
}

TEST(RandomModel, LoadsWithTheRequestedShapeInBothTypes) {
    // Each size differs from the tiny fixture's, and the encoder and decoder layer counts differ
    // from each other, so a swapped or fixed value would show.
    RandomModelShape shape;
    shape.encoder_layers = 3;
    shape.decoder_layers = 1;
    shape.d_model = 32;
    shape.num_heads = 2;
    shape.ffn_dim = 48;
    shape.vocab_size = 600;
    shape.max_positions = 40;
    shape.language_codes = 30;
    for (const bool int8 : {false, true}) {
        SCOPED_TRACE(int8 ? "int8" : "float32");
        TempDir dir;
        write_random_model(dir.path(), shape, int8);
        const auto model = Model::load(dir.path());
        const auto& config = model->weights().config;
        EXPECT_EQ(config.compute_type, int8 ? ComputeType::int8 : ComputeType::float32);
        EXPECT_EQ(config.d_model, 32);
        EXPECT_EQ(config.num_heads, 2);
        EXPECT_EQ(config.ffn_dim, 48);
        EXPECT_EQ(config.vocab_size, 600);
        EXPECT_EQ(config.max_positions, 40);
        // sqrt(32) has no exact float value, so this comparison allows a few units in the last
        // place.
        EXPECT_FLOAT_EQ(config.encoder_embedding_scale, std::sqrt(32.0f));
        EXPECT_EQ(model->weights().encoder_layers.size(), 3u);
        EXPECT_EQ(model->weights().decoder_layers.size(), 1u);
        EXPECT_EQ(model->vocabulary().token(599), "madeupword1");
        // The sum comes to 569 and depends on both vocab_size and language_codes, so changing
        // either in the shape above means changing it here.
        EXPECT_EQ(model->vocabulary().find("eng_Latn"), 4 + 600 - 30 - 7 + 2);
        EXPECT_EQ(model->decoder_start_id(), 2);
        // The same seed gives the same model.
        TempDir again;
        write_random_model(again.path(), shape, int8);
        EXPECT_TRUE(read_file_bytes(dir / "model.bin") == read_file_bytes(again / "model.bin"));
    }
}

}  // namespace
}  // namespace nllb
