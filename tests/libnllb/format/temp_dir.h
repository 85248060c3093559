// A scratch directory removed at the end of the test.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace nllb::testing {

// Gives each instance its own directory, named from the process id and a shared counter, and
// deletes it with its contents on destruction; files are written and read back as raw bytes.
class TempDir {
public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("nllb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        // Process ids are reused, so a directory left by a killed run could have this name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // A copy would delete the directory while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

private:
    static inline std::atomic<int> counter_{0};
    std::filesystem::path path_;
};

inline std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nllb::testing
