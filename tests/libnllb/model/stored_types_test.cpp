// Loading the same weights stored in other types and with other attribute
// values: float16/bfloat16 files, binary version 5, the embedding scale rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "format/model_file.h"
#include "model/model.h"
#include "model/weight_conversion.h"
#include "support/model_writer.h"
#include "support/random_model.h"
#include "temp_dir.h"

namespace nllb {
namespace {

using testing::read_file_bytes;
using testing::TempDir;

// Builds model directories whose model.bin differs from the usual in one respect, loads them and
// checks what ends up in the weights. The half precision and version tests start from a fixture
// file and borrow its configuration and vocabulary; the embedding scale test starts from a
// generated model. One test loads the fixtures as they are and looks only at pointer alignment.
// Altered files go into a TempDir that has to outlive the Model::load calls reading from it.
const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// Supplies the two files that belong beside model.bin, which the caller writes itself. The int8
// version test uses them as well, although they come from the float directory.
void copy_side_files(const TempDir& dir) {
    for (const char* name : {"config.json", "shared_vocabulary.json"})
        std::filesystem::copy_file(fixture / "model-f32" / name, dir / name);
}

// Keeps the upper 16 bits of the float, rounding to nearest with ties to even. The added 0x7FFF
// carries into the upper half only when the lower half is above 0x8000, or equals it and the kept
// low bit is 1. So 0x3F808000 is a tie that stays at 0x3F80, while 0x3F818000 becomes 0x3F82.
uint16_t to_bfloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return static_cast<uint16_t>((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

// Gives the value expected after loading: the original float narrowed and widened again. Widening
// loses nothing, so the tests can compare with it exactly.
float half_precision_value(DType dtype, float value) {
    return dtype == DType::float16 ? float16_to_float(float_to_float16(value))
                                   : bfloat16_to_float(to_bfloat16(value));
}

TEST(StoredTypes, HalfPrecisionFilesAreWidenedToFloat32AtLoad) {
    const ModelFile original = ModelFile::open(fixture / "model-f32" / "model.bin");
    for (const DType dtype : {DType::float16, DType::bfloat16}) {
        SCOPED_TRACE(std::string(dtype_name(dtype)));
        // Every float array narrowed, scalars kept (they are attributes).
        std::vector<std::vector<uint16_t>> narrowed;
        // One slot per variable is an upper bound, since scalars and arrays of other types are
        // passed through below without a narrowed copy. The buffers must stay alive until
        // write_model_bin has run, because the entries in arrays are made from them.
        narrowed.reserve(original.variables().size());
        std::vector<WriterArray> arrays;
        for (const auto& view : original.variables()) {
            if (view.dtype != DType::float32 || view.shape.empty()) {
                arrays.push_back({view.name, view.dtype, view.shape, {view.data, view.num_bytes}, {}});
                continue;
            }
            auto& values = narrowed.emplace_back(static_cast<size_t>(view.num_elements()));
            for (size_t i = 0; i < values.size(); ++i) {
                float value;
                // Copied bytewise because the arrays in the file need not start at a multiple of
                // four, so reading through a float pointer would not be allowed.
                std::memcpy(&value, view.data + 4 * i, 4);
                values[i] = dtype == DType::float16 ? float_to_float16(value) : to_bfloat16(value);
            }
            arrays.push_back({view.name, dtype, view.shape, as_bytes_of(values), {}});
        }
        TempDir dir;
        ModelWriterOptions options;
        // The loop above covers only the stored variables, so the alias names have to be passed on
        // separately for the new file to know them.
        options.declared_aliases = original.aliases();
        write_model_bin(dir / "model.bin", arrays, options);
        copy_side_files(dir);

        const auto narrow = Model::load(dir.path());
        const auto wide = Model::load(fixture / "model-f32");
        ASSERT_EQ(narrow->weights().config.compute_type, ComputeType::float32);
        const auto& a = narrow->weights().encoder_layers[1].ffn_in;
        const auto& b = wide->weights().encoder_layers[1].ffn_in;
        for (int64_t i = 0; i < a.out_features * a.in_features; ++i)
            ASSERT_EQ(a.f32[i], half_precision_value(dtype, b.f32[i])) << i;
        for (int64_t i = 0; i < a.out_features; ++i) ASSERT_EQ(a.bias[i], half_precision_value(dtype, b.bias[i]));
        // With 64 values per position, element 70 is the seventh value of the second position, so
        // the check reaches past the first row.
        EXPECT_EQ(narrow->weights().decoder_positions[70], half_precision_value(dtype, wide->weights().decoder_positions[70]));
        // And quantized at load straight from the narrow type.
        EXPECT_NO_THROW(Model::load(dir.path(), ComputeType::int8));
    }
}

TEST(StoredTypes, BinaryVersion5IsAcceptedAndRoundsActivations) {
    std::string bytes = read_file_bytes(fixture / "model-int8" / "model.bin");
    // Only the first byte changes; the arrays and everything else stay those of the int8 fixture.
    bytes[0] = 5;
    TempDir dir;
    dir.write("model.bin", bytes);
    copy_side_files(dir);
    const auto model = Model::load(dir.path());
    EXPECT_TRUE(model->weights().config.round_activations);
}

TEST(StoredTypes, EveryFloatArrayIsFourByteAligned) {
    // The fixture's arrays sit at odd file offsets; float32 ones must be copied.
    for (const char* name : {"model-f32", "model-int8"}) {
        const auto model = Model::load(fixture / name);
        const auto& w = model->weights();
        // A null pointer counts as aligned, since 0 % 4 is 0. That lets one list of checks serve
        // both models, where f32 is null in the int8 one and scale is null in the float one.
        const auto aligned = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(float) == 0; };
        EXPECT_TRUE(aligned(w.encoder_positions));
        EXPECT_TRUE(aligned(w.decoder_norm.gamma));
        EXPECT_TRUE(aligned(w.projection.f32) && aligned(w.projection.scale));
        for (const auto& layer : w.decoder_layers) {
            EXPECT_TRUE(aligned(layer.cross_attention_key_value.f32));
            EXPECT_TRUE(aligned(layer.cross_attention_key_value.scale));
            EXPECT_TRUE(aligned(layer.cross_attention_key_value.bias));
            EXPECT_TRUE(aligned(layer.ffn_norm.beta));
        }
    }
}

// D is d_model, set to 16 here so that sqrt(D) is exactly 4 and differs from both the "no scaling"
// value 1 and the stored value 5.
TEST(StoredTypes, EmbeddingScaleFollowsTheStoredType) {
    RandomModelShape shape;
    shape.d_model = 16;
    shape.num_heads = 2;
    shape.ffn_dim = 8;
    shape.vocab_size = 40;
    shape.max_positions = 8;
    shape.language_codes = 2;
    const float int8_one = 1, int8_zero = 0;
    const struct {
        const char* what;
        DType dtype;  // float32 or int8; nothing stored when neither
        float value;
        float expected;
    } cases[] = {
        {"float 5", DType::float32, 5.0f, 5.0f},
        {"float 1 means no scaling", DType::float32, 1.0f, 1.0f},
        {"int8 flag set means sqrt(D)", DType::int8, int8_one, 4.0f},
        {"int8 flag clear means no scaling", DType::int8, int8_zero, 1.0f},
        {"absent means sqrt(D)", DType::int32, 0.0f, 4.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto arrays = random_model_arrays(shape);
        // The generated array is removed first, so that the absent case really has none and the
        // other cases do not store the name twice.
        std::erase_if(arrays, [](const WriterArray& a) { return a.name == "decoder/scale_embeddings"; });
        if (c.dtype != DType::int32) {
            WriterArray scale{"decoder/scale_embeddings", c.dtype, {}, {}, {}};
            // The callback runs later, inside write_model_directory, when this block has ended. It
            // therefore captures copies of the two values and no references.
            const float value = c.value;
            const DType dtype = c.dtype;
            scale.produce = [value, dtype](std::span<uint8_t> bytes) {
                if (dtype == DType::int8) bytes[0] = static_cast<uint8_t>(value);
                else std::memcpy(bytes.data(), &value, 4);
            };
            arrays.push_back(scale);
        }
        TempDir dir;
        ModelWriterOptions options;
        options.declared_aliases = random_model_aliases();
        write_model_directory(dir.path(), arrays, random_model_vocabulary(shape), ModelConfig{}, options);
        const auto model = Model::load(dir.path());
        EXPECT_EQ(model->weights().config.decoder_embedding_scale, c.expected);
        // Only the decoder's array is replaced, so the encoder's scale must remain sqrt(16) = 4 in
        // every case.
        EXPECT_EQ(model->weights().config.encoder_embedding_scale, 4.0f);
    }
}

}  // namespace
}  // namespace nllb
