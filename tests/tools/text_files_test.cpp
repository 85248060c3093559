// nllb-translate's input and output files: the output replaces its target
// only when committed.
#include "translate/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace nllb::cli {
namespace {

using nllb::testing::read_file_bytes;
using nllb::testing::TempDir;

// Drives AtomicFile and read_file on real files in a temporary folder that each test makes for
// itself. An AtomicFile is opened on a target, written in pieces and then either committed or
// destroyed without a commit; the tests read the target back to see which text it holds. names_in
// lists the folder in sorted order, so a leftover temporary file shows up as an extra name, and
// permissions gives the mode bits to compare.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits, so a regular file with mode 0640 compares equal to 0640.
    return status.st_mode & 07777;
}

TEST(AtomicFile, CommitReplacesTheTargetAndKeepsItsPermissions) {
    TempDir dir;
    dir.write("out.txt", "old text that is longer than the new one\n");
    ::chmod((dir / "out.txt").c_str(), 0640);
    {
        AtomicFile file(dir / "out.txt");
        file.write("new ");
        file.write("text\n");
        // Both writes are done, yet a reader still sees the old text until commit.
        EXPECT_EQ(read_file_bytes(dir / "out.txt"), "old text that is longer than the new one\n");
        file.commit();
    }
    // The old text is longer than the new one, so writing over it without truncation would leave a
    // tail that this comparison catches.
    EXPECT_EQ(read_file_bytes(dir / "out.txt"), "new text\n");
    EXPECT_EQ(permissions(dir / "out.txt"), 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

// Covers a target that exists and one that does not: the first keeps its text, the second must not
// appear. Both objects are destroyed at the end of the inner block, before the folder is listed.
TEST(AtomicFile, WithoutCommitNothingChangesAndNothingIsLeftBehind) {
    TempDir dir;
    dir.write("kept.txt", "old\n");
    {
        AtomicFile kept(dir / "kept.txt");
        kept.write("half of a translation");
        AtomicFile fresh(dir / "fresh.txt");
        fresh.write("half of a translation");
    }
    EXPECT_EQ(read_file_bytes(dir / "kept.txt"), "old\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
}

TEST(AtomicFile, ALinkedTargetIsReplacedBehindItsLink) {
    TempDir dir;
    dir.write("real.txt", "old\n");
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
    AtomicFile file(dir / "link.txt");
    file.write("new\n");
    file.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file_bytes(dir / "real.txt"), "new\n");
}

TEST(TextFiles, PlacesThatCannotBeUsedFailWithTheirName) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Only FileError is turned into text; another exception type escapes and fails the test.
    const auto message_of = [](const auto& action) -> std::string {
        try {
            action();
        } catch (const FileError& error) {
            return error.what();
        }
        return "no error";
    };
    const std::string missing = (dir / "missing" / "out.txt").string();
    const std::string folder = (dir / "folder").string();
    // The constructor itself must throw, before a write or a commit, so a bad target is reported
    // before work is spent on its content.
    EXPECT_EQ(message_of([&] { AtomicFile file(missing); }),
              "cannot write '" + missing + "': No such file or directory");
    EXPECT_EQ(message_of([&] { AtomicFile file(folder); }),
              "cannot write '" + folder + "': Is a directory");
    EXPECT_EQ(message_of([&] { read_file(missing); }),
              "cannot read '" + missing + "': No such file or directory");
    EXPECT_EQ(message_of([&] { read_file(folder); }), "cannot read '" + folder + "': Is a directory");
}

}  // namespace
}  // namespace nllb::cli
