// Broken, hostile and unsupported model directories: every one must make
// Model::load throw nllb::Error, never crash or allocate by a bogus count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "error.h"
#include "format/model_file.h"
#include "model/model.h"
#include "support/model_writer.h"
#include "support/random_model.h"
#include "temp_dir.h"

namespace nllb {
namespace {

using testing::read_file_bytes;
using testing::TempDir;

const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// ---- Byte surgery on the fixture's int8 model.bin ------------------------------

struct Layout {
    // Start of each variable's record, which is its two-byte name length. The three vectors run in
    // parallel: index i is the same variable in each.
    std::vector<size_t> record_offsets;
    // First payload byte of each variable. The byte count fills the four bytes before it and the
    // dtype id the one before those, hence the "- 4" and "- 5" in the tests.
    std::vector<size_t> data_offsets;
    std::vector<std::string> names;
    // Position of the four-byte alias count, which follows the last variable's payload.
    size_t aliases_offset = 0;
    size_t file_size = 0;
};

// Reads the offsets from a JSON file next to the fixture instead of asking ModelFile, so the tests
// do not lean on the parser they check. The JSON must describe exactly the model.bin in use; the
// truncation test compares the file size first.
Layout int8_layout() {
    std::ifstream in(fixture / "model-layout.json");
    const auto json = nlohmann::json::parse(in)["model-int8"];
    Layout layout;
    for (const auto& v : json["variables"]) {
        layout.record_offsets.push_back(v["record_offset"].get<size_t>());
        layout.data_offsets.push_back(v["data_offset"].get<size_t>());
        layout.names.push_back(v["name"].get<std::string>());
    }
    layout.aliases_offset = json["aliases_offset"].get<size_t>();
    layout.file_size = json["file_size"].get<size_t>();
    return layout;
}

// Overwrites four bytes in place, lowest byte first on any host: 421 is 0x1A5 and becomes A5 01 00
// 00. The length stays the same, so the other offsets of the layout remain valid. The offset must
// leave four bytes before the end.
void put_u32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A model directory: the fixture's config and vocabulary with the given model.bin.
void expect_load_fails_with_model_bin(const std::string& model_bin) {
    // Everything but model.bin comes from the healthy fixture, so an Error can be put down to the
    // bytes under test.
    TempDir dir;
    std::filesystem::copy_file(fixture / "model-int8" / "config.json", dir / "config.json");
    std::filesystem::copy_file(fixture / "model-int8" / "shared_vocabulary.json", dir / "shared_vocabulary.json");
    dir.write("model.bin", model_bin);
    EXPECT_THROW(Model::load(dir.path()), Error);
}

// Checks the parser alone, without touching the disk, which keeps thousands of cuts affordable.
void expect_parse_fails(const std::string& bytes) {
    // An exact-size heap copy, so a read past the end is a sanitizer finding.
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    EXPECT_THROW(ModelFile::parse(copy), Error);
}

// Cuts the file just before, inside and just after the fields of each record, where a missing
// length check would read past the end.
TEST(MalformedModel, TruncatedAtEverySectionBoundary) {
    const std::string bytes = read_file_bytes(fixture / "model-int8" / "model.bin");
    const Layout layout = int8_layout();
    ASSERT_EQ(bytes.size(), layout.file_size);
    // Header fields: version, name length, name, revision, variable count.
    std::vector<size_t> cuts = {0, 2, 4, 6, 21, 22, 26, 30};
    for (size_t i = 0; i < layout.names.size(); ++i) {
        // Index of the rank byte: two bytes of length, the name, then its terminator. Cutting at
        // name_end - 1 loses the terminator, at name_end the rank, and at name_end + 1 all that
        // follows the rank.
        const size_t name_end = layout.record_offsets[i] + 2 + layout.names[i].size() + 1;
        for (const size_t cut : {layout.record_offsets[i] + 1, name_end - 1, name_end, name_end + 1,
                                 layout.data_offsets[i] - 5, layout.data_offsets[i] - 1, layout.data_offsets[i],
                                 layout.data_offsets[i] + 1})
            cuts.push_back(cut);
    }
    // In turn: no alias count, half a count, a count with no entries, a cut inside the first alias
    // name, and a file short of its last byte.
    for (const size_t cut : {layout.aliases_offset, layout.aliases_offset + 2, layout.aliases_offset + 4,
                             layout.aliases_offset + 10, layout.file_size - 1})
        cuts.push_back(cut);
    for (const size_t cut : cuts) {
        SCOPED_TRACE("truncated to " + std::to_string(cut));
        // A cut at the full size would leave the file whole, and it would then parse.
        ASSERT_LT(cut, bytes.size());
        expect_parse_fails(bytes.substr(0, cut));
    }
    // And through the whole loader for the section starts themselves.
    for (size_t i = 0; i < layout.record_offsets.size(); i += 9) {
        // Only every ninth record takes this route, which writes a directory per case; the parser
        // has already seen the cuts of all records.
        SCOPED_TRACE("record " + layout.names[i]);
        expect_load_fails_with_model_bin(bytes.substr(0, layout.record_offsets[i]));
    }
    // Here every variable is complete and only the alias section is gone, so the loader may not
    // treat the end of the variables as the end of the file.
    expect_load_fails_with_model_bin(bytes.substr(0, layout.aliases_offset));
}

TEST(MalformedModel, TruncatedAtAnyLength) {
    const std::string bytes = read_file_bytes(fixture / "model-int8" / "model.bin");
    // Every length below 2000 covers the header and the first bytes after it one by one. Beyond
    // that the stride is odd, so successive cuts fall on changing alignments instead of always
    // hitting the same part of a four-byte field.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 2000 ? 1 : 509)) {
        SCOPED_TRACE("truncated to " + std::to_string(cut));
        expect_parse_fails(bytes.substr(0, cut));
    }
}

// Each case changes one thing in a copy of the fixture and sends it through the full loader, so
// the refusal may come from the parser or from the checks on the parsed content.
TEST(MalformedModel, CorruptHeaderAndRecordFields) {
    const std::string original = read_file_bytes(fixture / "model-int8" / "model.bin");
    const Layout layout = int8_layout();
    // The name must exist in the fixture, because the result indexes the offset vectors directly.
    const auto index_of = [&](const std::string& name) {
        return static_cast<size_t>(std::find(layout.names.begin(), layout.names.end(), name) - layout.names.begin());
    };
    const size_t embeddings = index_of("decoder/embeddings/weight");  // int8 [420, 64]
    const size_t scalar = index_of("decoder/num_heads");
    // The dimensions follow the rank byte, four bytes each, so the two of the embeddings sit at
    // rank_offset + 1 and rank_offset + 5.
    const size_t rank_offset = layout.record_offsets[embeddings] + 2 + layout.names[embeddings].size() + 1;
    const size_t dtype_offset = layout.data_offsets[embeddings] - 5;
    const size_t bytes_offset = layout.data_offsets[embeddings] - 4;
    // Steps over the alias count, the first alias's name length, its name and terminator, and the
    // target's length. This lands on the first character of the target name, and holds only while
    // the projection is the first alias in the file.
    const size_t alias_target = layout.aliases_offset + 4 + 2 + std::strlen("decoder/projection/weight") + 1 + 2;

    const struct {
        const char* what;
        std::function<void(std::string&)> corrupt;
    } cases[] = {
        {"binary version 0", [](std::string& b) { put_u32(b, 0, 0); }},
        {"binary version 4", [](std::string& b) { put_u32(b, 0, 4); }},
        {"binary version 7", [](std::string& b) { put_u32(b, 0, 7); }},
        {"binary version 2^32-1", [](std::string& b) { put_u32(b, 0, 0xFFFFFFFF); }},
        {"other model type", [](std::string& b) { b[6] = 'X'; }},
        {"name string length 0", [](std::string& b) { b[4] = 0; b[5] = 0; }},
        {"name string not terminated", [](std::string& b) { b[4] = 5; }},
        {"revision 4", [](std::string& b) { put_u32(b, 22, 4); }},
        {"revision 8", [](std::string& b) { put_u32(b, 22, 8); }},
        {"variable count 2^32-1", [](std::string& b) { put_u32(b, 26, 0xFFFFFFFF); }},
        {"variable count one less (aliases misread)", [](std::string& b) { put_u32(b, 26, 108); }},
        {"variable name length 0", [&](std::string& b) { b[layout.record_offsets[0]] = 0; b[layout.record_offsets[0] + 1] = 0; }},
        {"variable name length 65535", [&](std::string& b) { b[layout.record_offsets[0]] = '\xFF'; b[layout.record_offsets[0] + 1] = '\xFF'; }},
        {"rank 255", [&](std::string& b) { b[rank_offset] = '\xFF'; }},
        {"rank 3", [&](std::string& b) { b[rank_offset] = 3; }},
        {"dims far beyond the data", [&](std::string& b) { put_u32(b, rank_offset + 1, 0xFFFFFFFF); put_u32(b, rank_offset + 5, 0xFFFFFFFF); }},
        {"dims overflowing 64 bits", [&](std::string& b) {
             // The true product is near 2^96, but modulo 2^64 it is just 3 * 2^32 - 1, so a size
             // check made after an unguarded multiplication would see a far smaller number. The
             // third dimension lies over the old dtype byte and the first three bytes of the byte
             // count.
             b[rank_offset] = 3;
             for (size_t k = 0; k < 3; ++k) put_u32(b, rank_offset + 1 + 4 * k, 0xFFFFFFFF);
         }},
        {"dim larger than the data", [&](std::string& b) { put_u32(b, rank_offset + 1, 421); }},
        {"dtype id 6", [&](std::string& b) { b[dtype_offset] = 6; }},
        {"dtype id 255", [&](std::string& b) { b[dtype_offset] = '\xFF'; }},
        {"dtype int8 read as float32", [&](std::string& b) { b[dtype_offset] = 0; }},
        {"byte count one more", [&](std::string& b) { put_u32(b, bytes_offset, 420 * 64 + 1); }},
        {"byte count one less", [&](std::string& b) { put_u32(b, bytes_offset, 420 * 64 - 1); }},
        {"byte count 2^32-1", [&](std::string& b) { put_u32(b, bytes_offset, 0xFFFFFFFF); }},
        {"scalar with the wrong dtype", [&](std::string& b) { b[layout.data_offsets[scalar] - 5] = 0; }},
        {"duplicate variable name", [&](std::string& b) {
             // Turns linear_1 into linear_0 by changing the digit alone. The name keeps its
             // length, so the rest of the record still reads correctly and only the repeated name
             // is wrong.
             const size_t i = index_of("decoder/layer_0/attention/linear_1/bias");
             b[layout.record_offsets[i] + 2 + std::strlen("decoder/layer_0/attention/linear_")] = '0';
         }},
        {"alias count 2^32-1", [&](std::string& b) { put_u32(b, layout.aliases_offset, 0xFFFFFFFF); }},
        {"alias to a missing target", [&](std::string& b) { b[alias_target] = 'X'; }},
        {"trailing bytes", [](std::string& b) { b += "junk"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = original;
        c.corrupt(bytes);
        // An edit that writes the value already there would test the healthy fixture; this reports
        // it as a mistake in the table.
        ASSERT_NE(bytes, original);
        expect_load_fails_with_model_bin(bytes);
    }
}

// ---- Well-formed files with the wrong content, made with the writer ------------

RandomModelShape small_shape() {
    // The edits below spell out shapes derived from these numbers, such as 24 by 16 for the first
    // ffn weight and 48 = 3 * 16 rows for qkv. Changing a size here means going through that
    // table, or a row may fail for another reason than its name says.
    RandomModelShape shape;
    shape.d_model = 16;
    shape.num_heads = 2;
    shape.ffn_dim = 24;
    shape.vocab_size = 60;
    shape.max_positions = 12;
    shape.language_codes = 4;
    return shape;
}

// The value is given per byte, not per element: a float32 array filled with 0xFF holds 0xFFFFFFFF
// in each element, which is a NaN, and one filled with 0x01 holds 0x01010101.
WriterArray filled(const std::string& name, DType dtype, std::vector<int64_t> shape, uint8_t byte) {
    WriterArray array{name, dtype, std::move(shape), {}, {}};
    // The byte is captured by value because the function runs later, when the model is written and
    // this call has returned.
    array.produce = [byte](std::span<uint8_t> bytes) { std::fill(bytes.begin(), bytes.end(), byte); };
    return array;
}

WriterArray int16_scalar(const std::string& name, int16_t value) {
    // The empty shape makes it a scalar; a shape of {1} would be a one-element vector, which the
    // table below treats as an error.
    WriterArray array{name, DType::int16, {}, {}, {}};
    array.produce = [value](std::span<uint8_t> bytes) { std::memcpy(bytes.data(), &value, sizeof value); };
    return array;
}

struct Edit {
    const char* what;
    // Changes the arrays, the vocabulary and the aliases in place before they are written.
    std::function<void(std::vector<WriterArray>&, std::vector<std::string>&, std::vector<Alias>&)> apply;
    // Handed to the writer as quantize_int8. Rows that set a compute type must spell this out too,
    // since the members are filled by position.
    bool quantize = false;
    // Passed to Model::load; left empty, the load gets no requested type.
    std::optional<ComputeType> compute_type = {};
};

void remove_array(std::vector<WriterArray>& arrays, const std::string& name) {
    const auto it = std::find_if(arrays.begin(), arrays.end(), [&](const WriterArray& a) { return a.name == name; });
    // Stops a mistyped name from erasing end(). The assertion returns from this helper only, so
    // the caller goes on, but the test is already marked as failed.
    ASSERT_NE(it, arrays.end()) << name;
    arrays.erase(it);
}

void replace_array(std::vector<WriterArray>& arrays, WriterArray replacement) {
    // Removing first keeps the name unique and proves that it existed, so a typo cannot pass as an
    // added array. The replacement ends up last in the list.
    remove_array(arrays, replacement.name);
    arrays.push_back(std::move(replacement));
}

// These files are built by the writer, so their structure is sound and the loader has to object to
// what they contain. Each row starts from a model that loads, as the baseline test below confirms.
TEST(MalformedModel, InconsistentOrUnsupportedContent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t nan_bits;
    std::memcpy(&nan_bits, &nan, 4);
    using Arrays = std::vector<WriterArray>;
    using Tokens = std::vector<std::string>;
    using Aliases = std::vector<Alias>;
    // Rows that remove an array others refer to also drop the aliases involved, so that they test
    // the missing content and not a dangling alias. The projection's alias is the first in the
    // list and the encoder positions' the last.
    const Edit edits[] = {
        {"missing layer bias", [](Arrays& a, Tokens&, Aliases&) { remove_array(a, "encoder/layer_1/ffn/linear_1/bias"); }},
        {"missing final norm", [](Arrays& a, Tokens&, Aliases&) { remove_array(a, "decoder/layer_norm/gamma"); }},
        {"missing cross attention", [](Arrays& a, Tokens&, Aliases&) { remove_array(a, "decoder/layer_1/attention/linear_2/weight"); }},
        {"missing embeddings", [](Arrays& a, Tokens&, Aliases& l) { remove_array(a, "decoder/embeddings/weight"); l.clear(); }},
        {"missing projection", [](Arrays&, Tokens&, Aliases& l) { l.erase(l.begin()); }},
        {"missing positions", [](Arrays& a, Tokens&, Aliases& l) { remove_array(a, "decoder/position_encodings/encodings"); l.pop_back(); }},
        {"a gap in the layers", [](Arrays& a, Tokens&, Aliases&) {
             // The call to rfind with position 0 is a prefix test. "encoder/layer_" has 14
             // characters, so index 14 is the layer digit; after the change layer 0 is no longer
             // followed by a layer 1.
             for (auto& array : a)
                 if (array.name.rfind("encoder/layer_1/", 0) == 0) array.name.replace(14, 1, "2");
         }},
        {"vocabulary one token short", [](Arrays&, Tokens& t, Aliases&) { t.pop_back(); }},
        {"vocabulary one token long", [](Arrays&, Tokens& t, Aliases&) { t.push_back("extra"); }},
        {"no decoder start token", [](Arrays&, Tokens& t, Aliases&) { t[2] = "<end>"; }},
        {"qkv with the wrong shape", [](Arrays& a, Tokens&, Aliases&) {
             // The row count 48 is right for a width of 16, and only the 15 columns are wrong.
             replace_array(a, filled("encoder/layer_0/self_attention/linear_0/weight", DType::float32, {48, 15}, 0));
         }},
        {"ffn sizes disagree", [](Arrays& a, Tokens&, Aliases&) {
             // 25 columns do not match the 24 outputs of the layer before it.
             replace_array(a, filled("decoder/layer_1/ffn/linear_1/weight", DType::float32, {16, 25}, 0));
         }},
        {"gamma as a matrix", [](Arrays& a, Tokens&, Aliases&) {
             replace_array(a, filled("encoder/layer_norm/gamma", DType::float32, {1, 16}, 0));
         }},
        {"embeddings of rank 3", [](Arrays& a, Tokens&, Aliases&) {
             // Holds as many elements as the proper 60 by 16 matrix, so only a check of the rank
             // can tell them apart.
             replace_array(a, filled("decoder/embeddings/weight", DType::float32, {60, 16, 1}, 0));
         }},
        {"encoder positions with other rows", [](Arrays& a, Tokens&, Aliases& l) {
             // The alias has to go first, or the encoder's positions would be named twice. The new
             // table has 11 rows against the decoder's 12.
             l.pop_back();
             a.push_back(filled("encoder/position_encodings/encodings", DType::float32, {11, 16}, 0));
         }},
        {"int32 weights", [](Arrays& a, Tokens&, Aliases&) {
             replace_array(a, filled("encoder/layer_0/ffn/linear_0/weight", DType::int32, {24, 16}, 0));
         }},
        {"int8 weight without scale", [](Arrays& a, Tokens&, Aliases&) {
             // The shape is correct and no weight_scale array is added, so the missing scale is
             // the only fault.
             replace_array(a, filled("encoder/layer_0/ffn/linear_0/weight", DType::int8, {24, 16}, 1));
         }},
        {"3 heads for d_model 16", [](Arrays& a, Tokens&, Aliases&) {
             // Both stacks get the same count, so the row is not caught as a difference between
             // them: 16 % 3 leaves 1.
             replace_array(a, int16_scalar("encoder/num_heads", 3));
             replace_array(a, int16_scalar("decoder/num_heads", 3));
         }},
        {"0 heads", [](Arrays& a, Tokens&, Aliases&) {
             // Zero has to be refused before it is used as a divisor.
             replace_array(a, int16_scalar("encoder/num_heads", 0));
             replace_array(a, int16_scalar("decoder/num_heads", 0));
         }},
        {"head counts differ", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, int16_scalar("decoder/num_heads", 1)); }},
        {"post-norm", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, filled("decoder/pre_norm", DType::int8, {}, 0)); }},
        {"unknown activation", [](Arrays& a, Tokens&, Aliases&) {
             // Set alike on both sides, since differing activations are a row of their own.
             replace_array(a, filled("encoder/activation", DType::int8, {}, 9));
             replace_array(a, filled("decoder/activation", DType::int8, {}, 9));
         }},
        {"activations differ", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, filled("decoder/activation", DType::int8, {}, 1)); }},
        {"num_heads not a scalar", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, filled("encoder/num_heads", DType::int16, {1}, 2)); }},
        {"head count beyond any d_model", [](Arrays& a, Tokens&, Aliases&) {
             // The lowest int16 value: 16 % -32768 is 16, so it does not divide the width, and a
             // signed count must not turn into a huge size.
             replace_array(a, int16_scalar("encoder/num_heads", -32768));
             replace_array(a, int16_scalar("decoder/num_heads", -32768));
         }},
        {"ALiBi", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, filled("decoder/alibi", DType::int8, {}, 1)); }},
        {"multi-query attention", [](Arrays& a, Tokens&, Aliases&) { replace_array(a, filled("encoder/multi_query_attention", DType::int8, {}, 1)); }},
        {"embedding layer norm", [](Arrays& a, Tokens&, Aliases&) { a.push_back(filled("encoder/layernorm_embedding/gamma", DType::float32, {16}, 0)); }},
        {"rotary embeddings", [](Arrays& a, Tokens&, Aliases&) { a.push_back(filled("decoder/layer_0/self_attention/rotary_scale", DType::float32, {8}, 0)); }},
        {"projection bias", [](Arrays& a, Tokens&, Aliases&) { a.push_back(filled("decoder/projection/bias", DType::float32, {60}, 0)); }},
        {"unknown layer variable", [](Arrays& a, Tokens&, Aliases&) { a.push_back(filled("encoder/layer_0/ffn/linear_2/bias", DType::float32, {16}, 7)); }},
        {"non-finite embedding scale", [nan_bits](Arrays& a, Tokens&, Aliases&) {
             WriterArray scale{"encoder/scale_embeddings", DType::float32, {}, {}, {}};
             // NaN compares false with every bound, so a check written as scale <= 0 would let it
             // through.
             scale.produce = [nan_bits](std::span<uint8_t> b) { std::memcpy(b.data(), &nan_bits, 4); };
             replace_array(a, scale);
         }},
        {"zero scales in an int8 file", [](Arrays& a, Tokens&, Aliases&) {
             replace_array(a, filled("encoder/layer_0/ffn/linear_0/weight", DType::int8, {24, 16}, 1));
             // One scale per output row, as the shape requires, so the zeros themselves are what
             // must be refused.
             a.push_back(filled("encoder/layer_0/ffn/linear_0/weight_scale", DType::float32, {24}, 0));
         }},
        {"weights too small to quantize at load", [](Arrays& a, Tokens&, Aliases&) {
             // 0x01010101 is 2.4e-38: 127 / 2.4e-38 overflows float32.
             replace_array(a, filled("encoder/layer_0/ffn/linear_0/weight", DType::float32, {24, 16}, 0x01));
         }, false, ComputeType::int8},
        {"NaN weight quantized at load", [](Arrays& a, Tokens&, Aliases&) {
             replace_array(a, filled("encoder/layer_0/ffn/linear_0/weight", DType::float32, {24, 16}, 0xFF));
         }, false, ComputeType::int8},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        const RandomModelShape shape = small_shape();
        // Built anew for every row, so no edit carries over into the next.
        auto arrays = random_model_arrays(shape);
        auto tokens = random_model_vocabulary(shape);
        auto aliases = random_model_aliases();
        edit.apply(arrays, tokens, aliases);
        TempDir dir;
        ModelWriterOptions options;
        options.quantize_int8 = edit.quantize;
        // Taken after the edit, so a row that drops an alias really writes a file without it.
        options.declared_aliases = aliases;
        write_model_directory(dir.path(), arrays, tokens, ModelConfig{}, options);
        EXPECT_THROW(Model::load(dir.path(), edit.compute_type), Error);
    }
}

TEST(MalformedModel, UnchangedSmallModelLoads) {
    // The baseline of the table above: without an edit the model is fine.
    const RandomModelShape shape = small_shape();
    TempDir dir;
    write_random_model(dir.path(), shape, false);
    EXPECT_NO_THROW(Model::load(dir.path()));
    // Needed as well because two rows of the table load as int8; without it their Error could come
    // from quantizing any small model.
    EXPECT_NO_THROW(Model::load(dir.path(), ComputeType::int8));
}

// ---- Missing or garbage side files ----------------------------------------------

TEST(MalformedModel, MissingOrGarbageFilesAroundModelBin) {
    // Each case damages one file of an otherwise healthy directory copied from the fixture.
    const struct {
        const char* what;
        std::function<void(const TempDir&)> apply;
    } cases[] = {
        {"no config.json", [](const TempDir& d) { std::filesystem::remove(d / "config.json"); }},
        {"garbage config.json", [](const TempDir& d) { d.write("config.json", "\x7f" "ELF garbage"); }},
        {"config.json an array", [](const TempDir& d) { d.write("config.json", "[1, 2]"); }},
        {"config.json deeply nested", [](const TempDir& d) { d.write("config.json", "{\"a\": " + std::string(200000, '[')); }},
        {"unknown decoder start token", [](const TempDir& d) { d.write("config.json", R"({"decoder_start_token": "<go>"})"); }},
        {"no vocabulary", [](const TempDir& d) { std::filesystem::remove(d / "shared_vocabulary.json"); }},
        {"garbage vocabulary", [](const TempDir& d) { d.write("shared_vocabulary.json", "[\"a\", \"b\\"); }},
        {"vocabulary of numbers", [](const TempDir& d) { d.write("shared_vocabulary.json", "[1, 2, 3]"); }},
        {"no model.bin", [](const TempDir& d) { std::filesystem::remove(d / "model.bin"); }},
        {"empty model.bin", [](const TempDir& d) { d.write("model.bin", ""); }},
        {"model.bin a directory", [](const TempDir& d) {
             // The file must go first, because a directory cannot be created over an existing
             // file. On Linux a directory can be opened for reading and fails only on the read, so
             // a successful open proves nothing.
             std::filesystem::remove(d / "model.bin");
             std::filesystem::create_directory(d / "model.bin");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* name : {"config.json", "shared_vocabulary.json", "model.bin"})
            std::filesystem::copy_file(fixture / "model-int8" / name, dir / name);
        c.apply(dir);
        EXPECT_THROW(Model::load(dir.path()), Error);
    }
    // The temporary directory exists but its child was never created, so the model path itself is
    // missing.
    TempDir nowhere;
    EXPECT_THROW(Model::load(nowhere / "absent"), Error);
}

}  // namespace
}  // namespace nllb
