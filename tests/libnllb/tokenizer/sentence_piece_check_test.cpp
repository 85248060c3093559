// Normalization tables of SentencePiece model files are checked before the
// SentencePiece library reads them: hand-built tables, each with one fault the
// library would follow outside the table, are refused with an error that says
// what is wrong, while a well-formed table is used.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "error.h"
#include "tokenizer/sentence_piece.h"
#include "tokenizer/sentence_piece_check.h"

namespace nllb {
namespace {

const std::filesystem::path spm_fixture_dir = std::filesystem::path(NLLB_TEST_DATA_DIR) / "sentence-piece";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string varint(std::size_t value) {
    std::string bytes;
    for (; value >= 0x80; value >>= 7) bytes += static_cast<char>((value & 0x7F) | 0x80);
    return bytes + static_cast<char>(value);
}

// A length-delimited protobuf field.
std::string field(int number, const std::string& payload) {
    return static_cast<char>(number << 3 | 2) + varint(payload.size()) + payload;
}

// A double-array trie in darts-clone's unit layout with rules for "A", "AA",
// ... (`rules` of them), each replaced by "a": unit 0 is the root, the node
// after k letters has its children in block k + 1, and each letter's node
// ends a rule. Units no node uses carry a label no byte matches.
struct Table {
    std::vector<uint32_t> units;
    std::string texts = std::string("a", 2);  // "a" and its zero byte
    int64_t size_field_change = 0;

    explicit Table(int rules) : units(256 * (rules + 2), 0x80000000u) {
        set_base(0, 256);
        uint32_t node = 0;
        for (int k = 0; k < rules; ++k) {
            const uint32_t child = base_of(node) ^ 'A';
            units[child] = 'A' | 1u << 8;  // label and "a rule ends here"
            set_base(child, 256 * (k + 2));
            units[base_of(child)] = 0x80000000u | 0;  // leaf: replacement at byte 0
            node = child;
        }
    }
    uint32_t base_of(uint32_t node) const { return node ^ (units[node] >> 10); }
    void set_base(uint32_t node, uint32_t base) { units[node] = (units[node] & 0x3FF) | (node ^ base) << 10; }

    std::string bytes() const {
        std::string trie(units.size() * 4, '\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            for (int b = 0; b < 4; ++b) trie[i * 4 + b] = static_cast<char>(units[i] >> (8 * b));
        const auto size = static_cast<uint32_t>(static_cast<int64_t>(trie.size()) + size_field_change);
        std::string blob;
        for (int b = 0; b < 4; ++b) blob += static_cast<char>(size >> (8 * b));
        return blob + trie + texts;
    }

    // small-rules.model with this table in place of its own: a repeated
    // normalizer message is merged into the first and its table wins.
    std::string model() const {
        return read_file(spm_fixture_dir / "small-rules.model") + field(3, field(2, bytes()));
    }
};

TEST(SentencePieceCheck, AWellFormedTableIsUsed) {
    for (const int rules : {1, 32}) {  // 32: as many as match at one position
        const Table table(rules);
        const SentencePiece model(table.model(), "hand-built");
        EXPECT_EQ(model.encode("A cat"), model.encode("a cat")) << rules;
        EXPECT_NE(model.encode("B cat"), model.encode("b cat")) << rules;
    }
    // The real tables of the test models pass too.
    EXPECT_NO_THROW(check_sentence_piece_model(read_file(spm_fixture_dir / "small-rules.model")));
    EXPECT_NO_THROW(check_sentence_piece_model(read_file(spm_fixture_dir / ".." / "tiny-nllb" / "spm.model")));
}

TEST(SentencePieceCheck, RefusesTablesThatLeadOutsideThemselves) {
    struct Case {
        const char* name;
        Table table;
        const char* error;
    };
    Case cases[] = {
        // The library checks the size field against the table with the field
        // itself counted, so a trie up to 3 bytes too long got through.
        {"trie longer than the table", Table(1), "trie of 3075 bytes in a table of 3074 bytes"},
        {"replacement outside the texts", Table(1), "replacement at byte 2 is not a zero-ended text"},
        {"children past the last unit", Table(1), "children lie outside its trie of 768 units"},
        // Cut inside a block, with a stray unit whose parent would start past the end.
        {"trie cut inside a block", Table(1), "children lie outside its trie of 700 units"},
        // An "A" that leads back to its own node matches once per letter,
        // past the library's 32 results.
        {"loop", Table(1), "its trie loops"},
        {"33 rules at one position", Table(33), "more than 32 rules match at one position"},
    };
    cases[0].table.size_field_change = 3;
    cases[1].table.units[cases[1].table.base_of(cases[1].table.base_of(0) ^ 'A')] = 0x80000000u | 2;
    cases[2].table.set_base(0, 768);
    cases[3].table.units.resize(700);
    cases[3].table.units[650] = 0x7F;  // 650 ^ 0x7F = 757
    {
        Table& looped = cases[4].table;
        const uint32_t node = looped.base_of(0) ^ 'A';
        looped.set_base(node, looped.base_of(0));
    }
    for (const Case& c : cases) {
        try {
            SentencePiece model(c.table.model(), "hand-built");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// What the fuzzer found in the library: refused at load, never encoded with.
TEST(SentencePieceCheck, RefusesTheFuzzerReproducer) {
    const auto path = spm_fixture_dir / "charsmap-out-of-bounds.model";
    try {
        SentencePiece model(path);
        ADD_FAILURE() << "loaded";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("normalization table"), std::string::npos) << error.what();
    }
}

// The library builds its tries of pieces from zero-ended strings: a piece that
// starts with a zero byte made it throw from inside its loader, and one with a
// zero byte further on would be matched cut short.
TEST(SentencePieceCheck, RefusesPiecesWithZeroBytes) {
    const std::string model = read_file(spm_fixture_dir / "small-rules.model");
    for (const std::string& piece : {std::string("\0x", 2), std::string("x\0y", 3)}) {
        try {
            SentencePiece loaded(model + field(1, field(1, piece)), "hand-built");
            ADD_FAILURE() << "loaded";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find("holds a zero byte"), std::string::npos) << error.what();
        }
    }
}

TEST(SentencePieceCheck, RefusesBrokenFraming) {
    const std::string model = read_file(spm_fixture_dir / "small-rules.model");
    const std::string broken[] = {
        model.substr(0, model.size() - 1),               // last field cut short
        model + "\x1A\xFF\xFF\xFF\xFF\x0F",              // a length past the end
        model + std::string("\x1B", 1),                  // a group, never written by SentencePiece
        model + "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01",  // an eleven-byte number
    };
    for (const std::string& bytes : broken) EXPECT_THROW(check_sentence_piece_model(bytes), Error);
}

}  // namespace
}  // namespace nllb
