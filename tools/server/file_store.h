// The translated files the server keeps for download: in a folder of its own
// (mode 0700, made with mkdtemp under the system's temporary directory),
// each under a 128-bit random id, deleted a set time after it was written
// and, with the folder, when the store is destroyed. A file is found only by
// its whole public name ("<id>.<download name>"); nothing a client sends is
// ever used as a path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace nllb::server {

class FileStore {
public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit FileStore(std::chrono::milliseconds lifetime);
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    // Writes the bytes and returns their public name, "<id>.<download_name>".
    // download_name must be a safe file name (no '/', no NUL). Throws
    // std::runtime_error when the file cannot be written.
    std::string put(std::string_view download_name, std::string_view bytes);

    struct Found {
        std::string download_name;
        std::string bytes;
    };
    // The file of a public name; nothing for any other name or once deleted.
    std::optional<Found> get(std::string_view public_name) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Stored {
        std::string download_name;
        std::chrono::steady_clock::time_point expires;
    };
    void sweep();

    std::chrono::milliseconds lifetime_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Stored, std::less<>> files_;  // by id
    std::deque<std::string> order_;                      // ids, oldest first (one lifetime for all)
    bool stopping_ = false;
    std::thread sweeper_;
};

}  // namespace nllb::server
