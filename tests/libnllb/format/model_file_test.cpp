// model.bin parsing checked against the fixture's independent layout listing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "error.h"
#include "format/model_file.h"
#include "model/weight_conversion.h"

namespace nllb {
namespace {

// Opens the fixture's model.bin files and compares header fields, tensor records and aliases with
// a JSON listing of the same layout. Tensor contents are checked through element(), which widens
// one stored value to double so that sums and leading values can be compared whatever the dtype.
// Two further tests cover lookup through aliases and the 16-bit float conversions.
const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// Copies multi-byte values out with memcpy because nothing here guarantees that view.data is
// aligned for them. Everything except int8 and int16 is read as a four-byte float, so a fixture
// tensor of another dtype needs its own case.
double element(const TensorView& view, int64_t i) {
    const uint8_t* p = view.data + i * static_cast<int64_t>(dtype_size(view.dtype));
    switch (view.dtype) {
        case DType::int8: return static_cast<int8_t>(*p);
        case DType::int16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        default: { float v; std::memcpy(&v, p, 4); return v; }
    }
}

TEST(ModelFile, MatchesTheFixtureLayoutListing) {
    std::ifstream in(fixture / "model-layout.json");
    const auto layout = nlohmann::json::parse(in);
    // The text-vocabulary directory shares model-int8's model.bin and its listing.
    const std::pair<const char*, const char*> models[] = {
        {"model-f32", "model-f32"}, {"model-int8", "model-int8"}, {"model-int8-txtvocab", "model-int8"}};
    for (const auto& [model, listing] : models) {
        SCOPED_TRACE(model);
        const auto& expected = layout.at(listing);
        const ModelFile file = ModelFile::open(fixture / model / "model.bin");
        EXPECT_EQ(file.binary_version(), expected["binary_version"].get<uint32_t>());
        EXPECT_EQ(file.spec_name(), expected["spec_name"].get<std::string>());
        EXPECT_EQ(file.spec_revision(), expected["spec_revision"].get<uint32_t>());
        EXPECT_EQ(file.aliases_offset(), expected["aliases_offset"].get<size_t>());
        // Compares the size on disk too, since the record offsets alone would not show extra or
        // missing bytes at the end.
        EXPECT_EQ(std::filesystem::file_size(fixture / model / "model.bin"), expected["file_size"].get<size_t>());
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        // It also fixes the order of the variables, not just their set.
        ASSERT_EQ(file.variables().size(), expected["variables"].size());
        for (size_t i = 0; i < file.variables().size(); ++i) {
            const TensorView& view = file.variables()[i];
            const auto& want = expected["variables"][i];
            SCOPED_TRACE(view.name);
            EXPECT_EQ(view.name, want["name"].get<std::string>());
            EXPECT_EQ(view.record_offset, want["record_offset"].get<size_t>());
            EXPECT_EQ(view.data_offset, want["data_offset"].get<size_t>());
            EXPECT_EQ(view.num_bytes, want["num_bytes"].get<size_t>());
            EXPECT_EQ(static_cast<int>(view.dtype), want["dtype_id"].get<int>());
            EXPECT_EQ(view.shape, want["shape"].get<std::vector<int64_t>>());
            double sum = 0;
            for (int64_t k = 0; k < view.num_elements(); ++k) sum += element(view, k);
            // The tolerance grows with the sum: for a sum of 1000 it is about 0.001.
            EXPECT_NEAR(sum, want["sum"].get<double>(), 1e-6 * (1 + std::fabs(sum)));
            const auto first = want["first_values"].get<std::vector<double>>();
            // Exact comparison works because int8, int16 and float all widen to double without
            // rounding.
            for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(element(view, static_cast<int64_t>(k)), first[k]);
        }
        ASSERT_EQ(file.aliases().size(), expected["aliases"].size());
        for (size_t i = 0; i < file.aliases().size(); ++i) {
            EXPECT_EQ(file.aliases()[i].name, expected["aliases"][i][0].get<std::string>());
            EXPECT_EQ(file.aliases()[i].target, expected["aliases"][i][1].get<std::string>());
        }
    }
}

TEST(ModelFile, AliasesResolveForTheirScalesToo) {
    const ModelFile file = ModelFile::open(fixture / "model-int8" / "model.bin");
    const TensorView* target = file.find("decoder/embeddings/weight");
    // A null target would let the alias comparisons below pass as null equals null.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(file.find("decoder/projection/weight"), target);
    EXPECT_EQ(file.find("encoder/embeddings_0/weight"), target);
    // The scale is reached by the alias name plus a suffix and must be the very same view, hence
    // the pointer comparison. The next check rules out that both lookups failed.
    EXPECT_EQ(file.find("decoder/projection/weight_scale"), file.find("decoder/embeddings/weight_scale"));
    EXPECT_NE(file.find("decoder/projection/weight_scale"), nullptr);
    // A suffix the target lacks gives null, and so does a bare prefix of an alias name.
    EXPECT_EQ(file.find("decoder/projection/weight_zero"), nullptr);
    EXPECT_EQ(file.find("decoder/projection"), nullptr);
}

TEST(Float16, ConversionsRoundTripAndHandleSpecialValues) {
    // Values a half float holds exactly, including its largest finite value (65504), smallest
    // normal (2^-14) and smallest subnormal (2^-24).
    for (const float value : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.333251953f})
        EXPECT_EQ(float16_to_float(float_to_float16(value)), value) << value;
    // 1e6 lies beyond 65504, so it becomes infinity: exponent bits all ones, mantissa zero. 0x7E00
    // has a nonzero mantissa and is therefore NaN.
    EXPECT_EQ(float_to_float16(1e6f), 0x7C00);
    EXPECT_TRUE(std::isnan(float16_to_float(0x7E00)));
    // A bfloat16 is the upper half of a float, so 0x3F80 stands for 0x3F800000.
    EXPECT_EQ(bfloat16_to_float(0x3F80), 1.0f);
}

}  // namespace
}  // namespace nllb
