/*
 * Exercises TranslationMemory on real SQLite files: lookup, ownership, refusal of bad entries and
 * unusable files, and locking between connections and processes. The fixture gives each test an
 * empty folder and a path in it, and pair and recall_one supply the usual languages so that a test
 * names only what it is about. Several tests open a memory in a block of its own, because it must
 * be closed before the file is reopened, copied or handed to another process. Where the memory's
 * own interface cannot make or inspect a state, the tests open the file with the SQLite library
 * directly.
 */
#include "memory/translation_memory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace nllb::memory {
namespace {

namespace fs = std::filesystem;

class MemoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together give a folder that neither another test nor
        // another run at the same time uses.
        folder = fs::temp_directory_path() /
                 ("memory_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "memory.sqlite";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path file;
};

// The source and translation come first here because the languages have defaults, whereas
// MemoryEntry starts with the languages. All are strings, so a mixed-up order would still compile.
MemoryEntry pair(std::string source, std::string translation, std::string owner = "",
                 std::string source_language = "eng_Latn",
                 std::string target_language = "fra_Latn") {
    return {std::move(source_language), std::move(target_language), std::move(source),
            std::move(translation), std::move(owner)};
}

// recall answers a list of sources with one result for each, in their order, so a list of one has
// its answer at the front. An empty optional means that nothing was found.
std::optional<std::string> recall_one(const TranslationMemory& memory, std::string_view source,
                                      std::string_view owner = "",
                                      std::string_view from = "eng_Latn",
                                      std::string_view to = "fra_Latn") {
    return memory.recall({source}, from, to, owner).front();
}

TEST_F(MemoryFile, FindsPairsByTheirWordsWhateverTheWhiteSpaceAndKeepsThemAcrossOpens) {
    {
        TranslationMemory memory(file);
        // The first source has two spaces between its words and is looked up below with one space,
        // and with a line break.
        memory.remember({pair("Hello  world.", "Bonjour le monde."),
                         pair("Good night.", "Bonne nuit."),
                         pair("Hello world.", "Hallo Welt.", "", "eng_Latn", "deu_Latn")});
    }
    const TranslationMemory memory(file);
    // The same English source counts twice, as its French and German translations are separate
    // pairs.
    EXPECT_EQ(memory.size(), 3u);
    const auto found = memory.recall(
        {" Hello\n world. ", "Hello world.", "hello world.", "Good night!", "Good night."},
        "eng_Latn", "fra_Latn", "");
    EXPECT_EQ(found[0], "Bonjour le monde.");
    EXPECT_EQ(found[1], "Bonjour le monde.");
    EXPECT_EQ(found[2], std::nullopt);  // case is part of the words
    EXPECT_EQ(found[3], std::nullopt);
    EXPECT_EQ(found[4], "Bonne nuit.");
    EXPECT_EQ(recall_one(memory, "Hello world.", "", "eng_Latn", "deu_Latn"), "Hallo Welt.");
    // Pairs work in one direction: a source stored from English is not found when asked for from
    // French.
    EXPECT_EQ(recall_one(memory, "Hello world.", "", "fra_Latn", "eng_Latn"), std::nullopt);
}

// The rule: a key's pairs are its own; the shared ones serve every key that
// has none of its own; nobody's pair replaces another owner's.
TEST_F(MemoryFile, AKeysPairNeverReachesAnotherKeyNorReplacesTheSharedOne) {
    TranslationMemory memory(file);
    const std::string alice = memory_owner("alice-key"), bob = memory_owner("bob-key");
    memory.remember({pair("Yes.", "Oui."), pair("No.", "Non.")});
    memory.remember({pair("Yes.", "Ouais.", alice), pair("Thanks.", "Merci bien.", alice)});
    memory.remember({pair("Thanks.", "Merci.", bob)});

    // Alice gets her own "Ouais." for "Yes.", Bob has none of his own and gets the shared "Oui.",
    // and Carol finds nothing for "Thanks." because both pairs for it belong to other keys.
    struct Case {
        std::string owner, source;
        std::optional<std::string> found;
    } cases[] = {
        {"", "Yes.", "Oui."},          {alice, "Yes.", "Ouais."},
        {bob, "Yes.", "Oui."},         {alice, "No.", "Non."},
        {"", "Thanks.", std::nullopt}, {alice, "Thanks.", "Merci bien."},
        {bob, "Thanks.", "Merci."},    {memory_owner("carol"), "Thanks.", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recall_one(memory, c.source, c.owner), c.found) << c.owner << " " << c.source;
    // The owner stored in the file must not reveal the key's text.
    EXPECT_EQ(memory_owner("alice-key").find("alice"), std::string::npos);
}

TEST_F(MemoryFile, ARefusedEntryStoresNothingOfItsBatch) {
    TranslationMemory memory(file);
    // One byte over the limit, the smallest length that has to be refused.
    const std::string too_long(max_entry_bytes + 1, 'a');
    const struct {
        const char* what;
        MemoryEntry entry;
    } refused[] = {
        {"not valid UTF-8", pair("Caf\xC3", "Café")},
        {"longer than", pair(too_long, "a")},
        {"empty", pair("Hello.", " \n ")},
        {"control character", pair("Bell\x07.", "Cloche.")},
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(entry_refusal(c.entry).has_value()) << c.what;
        EXPECT_NE(entry_refusal(c.entry)->find(c.what), std::string::npos)
            << *entry_refusal(c.entry);
        try {
            memory.remember({pair("Fine.", "Bien."), c.entry});
            ADD_FAILURE() << c.what << " was stored";
        } catch (const MemoryError&) {
        }
    }
    EXPECT_EQ(memory.size(), 0u);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(MemoryFile, AFileThatIsNoUsableMemoryIsRefusedWithItsReason) {
    {
        TranslationMemory memory(file);
        std::vector<MemoryEntry> many;
        for (int i = 0; i < 2000; ++i)
            many.push_back(pair("Sentence number " + std::to_string(i) + ".", "Phrase."));
        memory.remember(many);
    }
    const auto sqlite = [&](const fs::path& path, const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const fs::path garbage = folder / "garbage", text = folder / "notes.txt",
                   other = folder / "other.sqlite", newer = folder / "newer.sqlite",
                   cut = folder / "cut.sqlite";
    write_file(garbage, std::string(8192, '\x5A'));
    write_file(text, "shopping list: bread, milk\n");
    sqlite(other, "CREATE TABLE photos(name TEXT)");
    fs::copy_file(file, newer);
    sqlite(newer, "PRAGMA user_version = 99");
    fs::copy_file(file, cut);
    fs::resize_file(cut, 4096);  // the header page alone

    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {garbage, "not a translation memory"},
        {text, "not a translation memory"},
        {other, "another program"},
        {newer, "newer version"},
        {cut, "damaged"},
    };
    for (const auto& c : cases) {
        try {
            TranslationMemory memory(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const MemoryError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find(c.path.string()), std::string::npos) << message;
        }
    }
}

TEST_F(MemoryFile, AFileAnotherProgramKeepsLockedIsRefusedAtOpen) {
    { TranslationMemory memory(file); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        TranslationMemory memory(file, std::chrono::milliseconds(100));
        ADD_FAILURE() << "a locked file opened";
    } catch (const MemoryError& error) {
        EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_NO_THROW(TranslationMemory memory(file, std::chrono::milliseconds(100)));
}

// Two processes storing into one file at once, as two servers on one memory
// do: SQLite's lock takes their writes one after the other, and every pair
// arrives in a sound file.
TEST_F(MemoryFile, TwoProcessesWritingOneFileAreSerialised) {
    { TranslationMemory memory(file); }
    const auto write_pairs = [&](const std::string& who) {
        TranslationMemory memory(file);
        for (int i = 0; i < 200; ++i)
            memory.remember({pair(who + " sentence " + std::to_string(i) + ".",
                                  "Phrase " + std::to_string(i) + ".")});
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            write_pairs("child");
            ::_exit(0);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child: %s\n", error.what());
            ::_exit(1);
        }
    }
    write_pairs("parent");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const TranslationMemory memory(file);
    EXPECT_EQ(memory.size(), 400u);
    EXPECT_EQ(recall_one(memory, "child sentence 199."), "Phrase 199.");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

}  // namespace
}  // namespace nllb::memory
