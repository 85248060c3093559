// Model paths Windows makes hard, through the C functions of nllb.dll: each
// either loads or fails with a message that says what was wrong.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nllb/nllb.h"

namespace {

const std::filesystem::path fixture_root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// A copy of the int8 model and the SentencePiece file in a fresh folder.
class CopiedModel : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("nllb-paths-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remove_tree(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { remove_tree(root_); }

    // Removes dir and everything in it, read-only files included.
    // std::filesystem::remove_all stops at MAX_PATH, so this walks the tree
    // in the \\?\ form, which has no such limit.
    static void remove_tree(const std::filesystem::path& dir) {
        remove_whole(LR"(\\?\)" + std::filesystem::absolute(dir).make_preferred().native());
        ASSERT_FALSE(std::filesystem::exists(dir)) << "cannot remove " << dir.string();
    }
    static void remove_whole(const std::wstring& dir) {
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = dir + L"\\" + name;
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    remove_whole(path);
                } else {
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(dir.c_str());
    }

    // Copies the model into dir (created) and returns dir.
    std::filesystem::path copy_model(const std::filesystem::path& dir) const {
        std::filesystem::create_directories(dir);
        std::filesystem::copy(fixture_root / "model-int8", dir / "model",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(fixture_root / "spm.model", dir / "spm.model");
        return dir;
    }

    static std::string utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    static void* load(const std::filesystem::path& dir) {
        return nllb_init(utf8(dir / "model").c_str(), utf8(dir / "spm.model").c_str());
    }

    static std::string translated(void* handle) {
        char output[1024] = {};
        nllb_translate(handle, "Hello world.", "eng_Latn", "fra_Latn", output, sizeof output);
        return output;
    }

    std::filesystem::path root_;
};

TEST_F(CopiedModel, LoadsFromFoldersNamedInAnyScriptAndLongerThanMaxPath) {
    const std::filesystem::path plain = copy_model(root_ / "plain");
    void* reference = load(plain);
    ASSERT_NE(reference, nullptr) << nllb_last_error();
    const std::string expected = translated(reference);
    nllb_uninit(reference);
    ASSERT_FALSE(expected.empty());

    std::filesystem::path deep = root_ / u8"Zoë" / u8"модели" / u8"模型";
    while (deep.native().size() < 300) deep /= u8"folder-with-a-long-name-αβγ";
    for (const std::filesystem::path& dir : {root_ / u8"Zoë" / u8"модели", deep}) {
        SCOPED_TRACE(utf8(dir));
        void* handle = load(copy_model(dir));
        ASSERT_NE(handle, nullptr) << nllb_last_error();
        EXPECT_EQ(translated(handle), expected);
        nllb_uninit(handle);
    }
}

TEST_F(CopiedModel, ReadOnlyFilesLoad) {
    const std::filesystem::path dir = copy_model(root_ / "read-only");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            ASSERT_TRUE(::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    void* handle = load(dir);
    ASSERT_NE(handle, nullptr) << nllb_last_error();
    EXPECT_FALSE(translated(handle).empty());
    nllb_uninit(handle);
}

TEST_F(CopiedModel, AFileLockedByAnotherProgramIsAnErrorNamingIt) {
    const std::filesystem::path dir = copy_model(root_ / "locked");
    // Opened without sharing, as a program writing the file would hold it.
    HANDLE lock = ::CreateFileW((dir / "model" / "model.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                                0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    void* handle = load(dir);
    ::CloseHandle(lock);
    EXPECT_EQ(handle, nullptr);
    const std::string error = nllb_last_error();
    EXPECT_NE(error.find("model.bin"), std::string::npos) << error;
    EXPECT_NE(error.find("(error 32)"), std::string::npos) << error;  // ERROR_SHARING_VIOLATION
}

TEST(ModelPaths, PathsWindowsCannotNameAreRefusedWithTheReason) {
    // A UTF-16 surrogate written as UTF-8 (what a lone surrogate becomes in
    // some converters), a cut-off sequence, and a stray continuation byte.
    for (const std::string& path : {std::string("C:/models/\xED\xA0\x80/model"),
                                    std::string("C:/models/\xC3"), std::string("C:/\x80models")}) {
        EXPECT_EQ(nllb_init(path.c_str(), "C:/spm.model"), nullptr);
        const std::string error = nllb_last_error();
        EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << error;
    }
}

}  // namespace
