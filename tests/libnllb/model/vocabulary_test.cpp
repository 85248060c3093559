// Vocabulary files and lookups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "error.h"
#include "model/vocabulary.h"

namespace nllb {
namespace {

// Checks how vocabulary files become token lists and how tokens and ids map to each other. Most
// tests write a small JSON or text file into a temporary directory and load it, while the first
// compares the two fixture formats token by token and another builds a Vocabulary straight from a
// list.
const std::filesystem::path fixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// Process id plus counter make the directory name, so two objects alive in one test, or tests in
// parallel processes, do not collide. The destructor deletes the directory with its contents.
class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() / ("nllb-vocab-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // a load reads them. Binary mode keeps "\r\n" as written.
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(Vocabulary, JsonAndTxtFixturesAgreeAndDecodeEscapes) {
    const auto json = Vocabulary::load(fixture / "model-int8", "<unk>");
    const auto txt = Vocabulary::load(fixture / "model-int8-txtvocab", "<unk>");
    ASSERT_EQ(json.size(), 420);
    ASSERT_EQ(txt.size(), 420);
    for (int32_t i = 0; i < 420; ++i) EXPECT_EQ(json.token(i), txt.token(i)) << i;
    EXPECT_EQ(json.token(4), "\xE2\x96\x81");  // "\u2581"
    EXPECT_EQ(json.id("eng_Latn"), 403);
    EXPECT_EQ(json.id("not a token"), 3);
    EXPECT_EQ(json.find("not a token"), -1);
}

// The raw string leaves the escapes for the parser to decode. 0xD83D and 0xDE00 combine to 0x10000
// + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in UTF-8.
TEST(Vocabulary, SurrogatePairsBecomeFourByteUtf8) {
    TempDir dir;
    dir.write("shared_vocabulary.json", R"(["<unk>", "\ud83d\ude00", "a\"b\\c"])");
    const auto vocabulary = Vocabulary::load(dir.path(), "<unk>");
    EXPECT_EQ(vocabulary.token(1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(vocabulary.token(2), "a\"b\\c");
}

TEST(Vocabulary, FirstDuplicateWinsAndMissingUnkIsAppended) {
    // The second "a" keeps its slot at id 2 though lookups return 0, so the appended unknown token
    // gets id 3 and the size is 4.
    const Vocabulary vocabulary({"a", "b", "a"}, "<unk>");
    EXPECT_EQ(vocabulary.size(), 4);
    EXPECT_EQ(vocabulary.id("a"), 0);
    EXPECT_EQ(vocabulary.unk_id(), 3);
    const Vocabulary copy = vocabulary;  // the index must follow the copy
    EXPECT_EQ(copy.id("b"), 1);
}

TEST(Vocabulary, TxtDropsCarriageReturnsOnlyWhenEveryLineHasOne) {
    TempDir all, some;
    all.write("shared_vocabulary.txt", "<unk>\r\na\r\n");
    some.write("shared_vocabulary.txt", "<unk>\r\na\n");
    EXPECT_EQ(Vocabulary::load(all.path(), "<unk>").token(1), "a");
    // One line without a carriage return is enough to make "\r" part of the token on the others.
    const auto mixed = Vocabulary::load(some.path(), "<unk>");
    EXPECT_EQ(mixed.token(0), "<unk>\r");
    EXPECT_EQ(mixed.token(1), "a");
}

TEST(Vocabulary, JsonIsPreferredOverTxt) {
    TempDir dir;
    dir.write("shared_vocabulary.json", R"(["<unk>", "from-json"])");
    dir.write("shared_vocabulary.txt", "<unk>\nfrom-txt\n");
    EXPECT_EQ(Vocabulary::load(dir.path(), "<unk>").token(1), "from-json");
}

TEST(Vocabulary, RejectsMissingAndMalformedFiles) {
    TempDir empty;
    EXPECT_THROW(Vocabulary::load(empty.path(), "<unk>"), Error);
    // In order: a non-string element, an object instead of a list, a missing bracket, a high
    // surrogate alone, a low surrogate alone, a short escape, a byte that cannot start a UTF-8
    // character, and an empty list. The 0x80 case is no raw string, because the file must hold the
    // byte itself.
    for (const std::string text : {R"(["a", 1])", R"({"a": 1})", R"(["a")", R"(["\ud83d"])", R"(["\udc00x"])",
                                   R"(["\u00"])", "[\"\x80\"]", "[]"}) {
        SCOPED_TRACE(text);
        TempDir dir;
        dir.write("shared_vocabulary.json", text);
        EXPECT_THROW(Vocabulary::load(dir.path(), "<unk>"), Error);
    }
}

}  // namespace
}  // namespace nllb
