// The translated files the server keeps for download: in a folder of its own
// (mode 0700, made with mkdtemp under the system's temporary directory),
// each under a 128-bit random id, deleted a set time after it was written
// and, with the folder, when the store is destroyed. A file is found only by
// its whole public name ("<id>.<download name>"); nothing a client sends is
// ever used as a path.
//
// The store holds at most so many files and bytes, so that clients sending
// file after file cannot fill the disk. A file that does not fit makes room
// by deleting the oldest files first (the likeliest to have been fetched
// already), but never one younger than FileStoreLimits::youngest_deleted:
// when room can only be made that way, nothing is deleted and the file is
// refused with the time after which it could be taken (a 503 with
// Retry-After for the client), so that a flood cannot delete a translation
// before its client had a chance to fetch it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace nllb::server {

struct FileStoreLimits {
    std::size_t most_files = 1000;
    std::uint64_t most_bytes = std::uint64_t{1} << 30;
    std::chrono::milliseconds youngest_deleted = std::chrono::minutes(1);
};

// A file the store cannot take: with retry_after when room will be made by
// then, without it for a file larger than the whole store.
class StoreRefusal : public std::runtime_error {
public:
    StoreRefusal(const std::string& message, std::optional<std::chrono::seconds> retry_after)
        : std::runtime_error(message), retry_after_(retry_after) {}
    std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }

private:
    std::optional<std::chrono::seconds> retry_after_;
};

// Where translated files wait for their download: this process's own
// FileStore, or the storage replicas share (server/shared/shared_file_store.h).
// A file is found only by its whole public name, "<id>.<download name>",
// whose id is random_file_id()'s.
class TranslatedFiles {
public:
    struct Found {
        std::string download_name;
        std::string bytes;
    };
    virtual ~TranslatedFiles() = default;
    // Stores the bytes and returns their public name. download_name must be a
    // safe file name (no '/', no NUL). Throws StoreRefusal when the limits
    // leave no room for it (checked before anything is written), and
    // std::runtime_error when it cannot be written.
    virtual std::string put(std::string_view download_name, std::string_view bytes) = 0;
    // The file of a public name; nothing for any other name or once deleted.
    virtual std::optional<Found> get(std::string_view public_name) const = 0;
};

// 128 random bits in 32 lowercase hex digits, from the kernel's generator.
std::string random_file_id();

// The id of a public name "<id>.<download name>" and its download name, when
// the id is 32 lowercase hex digits.
std::optional<std::pair<std::string_view, std::string_view>> split_public_name(
    std::string_view public_name);

class FileStore : public TranslatedFiles {
public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit FileStore(std::chrono::milliseconds lifetime, FileStoreLimits limits = {});
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    std::string put(std::string_view download_name, std::string_view bytes) override;
    std::optional<Found> get(std::string_view public_name) const override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Stored {
        std::string download_name;
        std::chrono::steady_clock::time_point expires;
        std::uint64_t size = 0;
    };
    void make_room(std::uint64_t size);  // with mutex_ held
    void delete_oldest();                // with mutex_ held

    void sweep();

    std::chrono::milliseconds lifetime_;
    FileStoreLimits limits_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Stored, std::less<>> files_;  // by id
    std::deque<std::string> order_;                      // ids, oldest first (one lifetime for all)
    // Stored and being written (room is taken before the write).
    std::size_t file_count_ = 0;
    std::uint64_t byte_count_ = 0;
    bool stopping_ = false;
    std::thread sweeper_;
};

}  // namespace nllb::server
