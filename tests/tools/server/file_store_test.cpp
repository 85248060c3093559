// The translated files' store on its own, with small limits: the oldest
// files make room, files younger than the limit never do (the file is then
// refused, nothing deleted), and a file larger than the store is refused.
#include "server/file_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using nllb::server::FileStore;
using nllb::server::FileStoreLimits;
using nllb::server::StoreRefusal;
using namespace std::chrono_literals;

std::size_t files_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileStore, TheOldestFilesMakeRoomForANewOne) {
    struct Case {
        FileStoreLimits limits;
        std::vector<std::string> files;
        std::size_t kept;  // the newest ones
    };
    const std::vector<Case> cases = {
        {{3, 1000, 0ms}, {"a", "b", "c", "d", "e"}, 3},
        {{100, 10, 0ms}, {"aaaa", "bbbb", "cccc"}, 2},
        {{100, 10, 0ms}, {"aaaa", "bbbb", "cccccccccc"}, 1},
        {{1, 10, 0ms}, {"", "", ""}, 1},
    };
    for (const Case& c : cases) {
        FileStore store(30min, c.limits);
        std::vector<std::string> names;
        for (const std::string& bytes : c.files) names.push_back(store.put("f.txt", bytes));
        EXPECT_EQ(files_in(store.folder()), c.kept);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto found = store.get(names[i]);
            EXPECT_EQ(found.has_value(), i + c.kept >= names.size()) << i;
            if (found) EXPECT_EQ(found->bytes, c.files[i]);
        }
    }
}

TEST(FileStore, RecentFilesAreNeverDeletedToMakeRoom) {
    FileStore store(30min, {100, 10, 1000ms});
    const std::string old_name = store.put("old.txt", "aaaa");
    std::this_thread::sleep_for(1100ms);
    const std::string recent_name = store.put("recent.txt", "bbbb");
    // Room for these 8 bytes means deleting the recent file too: refused,
    // and the old one, which alone would not do, stays.
    try {
        store.put("new.txt", "cccccccc");
        ADD_FAILURE() << "stored past the limit";
    } catch (const StoreRefusal& refusal) {
        ASSERT_TRUE(refusal.retry_after());
        EXPECT_GE(refusal.retry_after()->count(), 1);
        EXPECT_LE(refusal.retry_after()->count(), 1);
    }
    EXPECT_TRUE(store.get(old_name));
    EXPECT_TRUE(store.get(recent_name));
    // Room that the old file alone makes is made.
    const std::string next = store.put("next.txt", "cccc");
    EXPECT_FALSE(store.get(old_name));
    EXPECT_TRUE(store.get(recent_name));
    EXPECT_TRUE(store.get(next));
    EXPECT_EQ(files_in(store.folder()), 2u);
}

TEST(FileStore, AFileLargerThanTheStoreIsRefusedWithoutDeletingAny) {
    FileStore store(30min, {100, 10, 0ms});
    const std::string kept = store.put("a.txt", "aaaa");
    try {
        store.put("big.txt", std::string(11, 'x'));
        ADD_FAILURE() << "stored past the limit";
    } catch (const StoreRefusal& refusal) {
        EXPECT_FALSE(refusal.retry_after());
        EXPECT_NE(std::string(refusal.what()).find("11 bytes"), std::string::npos) << refusal.what();
    }
    EXPECT_TRUE(store.get(kept));
    EXPECT_EQ(files_in(store.folder()), 1u);
}

TEST(FileStore, FilesThatExpireGiveTheirRoomBack) {
    FileStore store(200ms, {2, 10, 1min});
    store.put("a.txt", "aaaa");
    store.put("b.txt", "bbbb");
    EXPECT_THROW(store.put("c.txt", "c"), StoreRefusal);
    for (int i = 0; i < 100 && files_in(store.folder()) > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_NO_THROW(store.put("c.txt", "cccccccccc"));
}

}  // namespace
