/*
 * Runs the tokenizer on a small fixture model, from text to pieces and source ids and from ids
 * back to text. The expected values come from golden.json; further tests cover special tokens,
 * language codes, blank or invalid text and model files that must be refused. Each test gets a
 * fresh golden file and vocabulary from the fixture class and builds its tokenizer from them with
 * make_tokenizer().
 */
#include "tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "error.h"
#include "model/vocabulary.h"

namespace nllb {
namespace {

const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";
constexpr int32_t eos_id = 2;

// A file that cannot be opened reads as empty input, which parse refuses with an exception, so a
// missing fixture fails the tests instead of leaving them without cases.
nlohmann::json load_golden() {
    std::ifstream file(fixture / "golden.json");
    return nlohmann::json::parse(file);
}

// The fixture is tiny: every test reads its own copy.
class TokenizerTest : public ::testing::Test {
protected:
    // The vocabulary is a member of the fixture and so outlives the tokenizer, which is a local of
    // the test body.
    Tokenizer make_tokenizer() const { return Tokenizer(fixture / "spm.model", vocabulary, eos_id); }

    // Being const, it cannot gain keys by lookup: operator[] on a const json object requires the
    // key to exist, so each case must have the fields the tests read.
    const nlohmann::json golden = load_golden();
    const Vocabulary vocabulary = Vocabulary::load(fixture / "model-f32", "<unk>");
};

TEST_F(TokenizerTest, EncodesEveryGoldenCaseToItsPiecesAndSourceIds) {
    const Tokenizer tokenizer = make_tokenizer();
    for (const auto& c : golden["cases"]) {
        const auto pieces = tokenizer.encode_pieces(c["text"].get<std::string>());
        EXPECT_EQ(pieces, c["source_pieces"].get<std::vector<std::string>>()) << c["id"];
        const int32_t source_language = tokenizer.language_id(c["src_lang"].get<std::string>());
        // Works on the pieces just computed, so a wrong piece usually shows up as two failures;
        // the one on the pieces is the one to read first.
        EXPECT_EQ(tokenizer.source_ids(pieces, source_language),
                  c["source_ids"].get<std::vector<int32_t>>())
            << c["id"];
    }
}

TEST_F(TokenizerTest, DecodesEveryGoldenOutputWithoutSpecialTokens) {
    const Tokenizer tokenizer = make_tokenizer();
    int checked = 0;
    for (const auto& c : golden["cases"]) {
        // The keys of results name the models and are only used in the failure message; the ids
        // are decoded by the same tokenizer for each model.
        for (const auto& [model, modes] : c["results"].items()) {
            for (const auto& mode : {"greedy", "beam2", "beam4"}) {
                const auto& result = modes[mode];
                EXPECT_EQ(tokenizer.decode(result["ids"].get<std::vector<int32_t>>()),
                          result["text_skip_special"].get<std::string>())
                    << c["id"] << " " << model << " " << mode;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 84);  // 14 cases x 2 models x 3 modes: the loop saw the whole file
}

TEST_F(TokenizerTest, DropsEverySpecialTokenWhenDecoding) {
    const Tokenizer tokenizer = make_tokenizer();
    const int32_t the = vocabulary.find("▁The");
    // Ids 0 to 3 are special tokens here, so a result of 4 or more shows that the lookup found a
    // real entry and did not fall back to one of them.
    ASSERT_GE(the, 4);
    std::vector<int32_t> ids = {0, 1, 2, 3, the};
    for (const char* special : {"fra_Latn", "<mask>", "madeupword0", "madeupword1"}) {
        ids.push_back(vocabulary.find(special));
        // Without this check a name missing from the vocabulary could repeat an id already in the
        // list, and the token would go untested.
        ASSERT_GE(ids.back(), 4) << special;
    }
    ids.push_back(-1);                                              // never produced, must not crash
    ids.push_back(static_cast<int32_t>(vocabulary.size()) + 10);  // likewise
    // One ordinary piece among the special ones makes the result exact: its word mark must not
    // leave a space at the start, nor may any dropped token leave one at the end.
    EXPECT_EQ(tokenizer.decode(ids), "The");
    EXPECT_EQ(tokenizer.decode({}), "");
}

TEST_F(TokenizerTest, AcceptsOnlyLanguageCodesOfTheVocabulary) {
    const Tokenizer tokenizer = make_tokenizer();
    EXPECT_EQ(tokenizer.language_id("eng_Latn"), vocabulary.find("eng_Latn"));
    // Being in the vocabulary is not enough: the list mixes an unknown code, part of a code and an
    // empty string with special tokens and an ordinary piece such as "▁The".
    for (const char* not_a_language : {"xyz_Latn", "eng", "", "</s>", "<unk>", "<s>", "▁The", "s"}) {
        EXPECT_THROW(tokenizer.language_id(not_a_language), Error) << not_a_language;
    }
}

TEST_F(TokenizerTest, ReadsInvalidUtf8AsReplacementCharacters) {
    const Tokenizer tokenizer = make_tokenizer();
    // FF and C3 each become a U+FFFD of their own, since C3 is followed by a letter and not by a
    // continuation byte. The literals are split so that "cd" is not read as hex digits.
    EXPECT_EQ(tokenizer.encode_pieces("ab\xFF\xC3" "cd"),
              tokenizer.encode_pieces("ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd"));
}

TEST_F(TokenizerTest, BlankTextHasNoPieces) {
    const Tokenizer tokenizer = make_tokenizer();
    for (const char* blank : {"", " ", "   \t  "}) {
        EXPECT_TRUE(tokenizer.encode_pieces(blank).empty()) << '"' << blank << '"';
    }
}

TEST_F(TokenizerTest, RejectsMissingOrInvalidSentencePieceFiles) {
    const auto directory = std::filesystem::path(::testing::TempDir()) / "tokenizer_test";
    std::filesystem::create_directories(directory);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the path is returned.
        std::ofstream(directory / name, std::ios::binary) << bytes;
        return directory / name;
    };
    std::ifstream real_file(fixture / "spm.model", std::ios::binary);
    const std::string real((std::istreambuf_iterator<char>(real_file)), {});

    // The truncated file is the hardest case, as it starts like a valid model and only its cut end
    // gives it away. The directory is an existing path that cannot be read as a file.
    const std::filesystem::path bad_files[] = {
        directory / "missing.model",
        directory,
        write("empty.model", ""),
        write("garbage.model", "this is not a SentencePiece model\n\xFF\xFE"),
        write("truncated.model", real.substr(0, real.size() / 2)),
    };
    for (const auto& path : bad_files) {
        EXPECT_THROW(Tokenizer(path, vocabulary, eos_id), Error) << path;
    }
}

}  // namespace
}  // namespace nllb
