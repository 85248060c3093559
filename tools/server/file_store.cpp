/*
 * Keeps finished files on disk for a limited time and hands them back by public name. A put
 * reserves room under the lock, writes the file with the lock released, then enters it in files_
 * and order_, so get finds complete files only. The counters cover files still being written,
 * while files_ and order_ cover finished ones; the gap between them is what writers have reserved.
 * A background thread deletes entries as they expire, and the destructor joins it before removing
 * the folder.
 */
#include "server/file_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace nllb::server {
namespace {

constexpr std::size_t kIdHexDigits = 32;  // 128 bits

}  // namespace

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until all 16 are filled. Each byte then gives two digits, high half first: 0x3f becomes "3f".
std::string random_file_id() {
    unsigned char bytes[kIdHexDigits / 2];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("no random bytes for a file name: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : bytes) {
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    return id;
}

std::optional<std::pair<std::string_view, std::string_view>> split_public_name(
    std::string_view public_name) {
    // The shortest name accepted has 34 characters: 32 digits, the dot and at least one character
    // of download name.
    if (public_name.size() < kIdHexDigits + 2 || public_name[kIdHexDigits] != '.')
        return std::nullopt;
    const std::string_view id = public_name.substr(0, kIdHexDigits);
    if (!std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    // Both views point into the caller's public_name and are valid only as long as its characters
    // are.
    return std::pair{id, public_name.substr(kIdHexDigits + 1)};
}

FileStore::FileStore(std::chrono::milliseconds lifetime, FileStoreLimits limits)
    : lifetime_(lifetime), limits_(limits) {
    // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "nllb-server-files-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)  // mode 0700
        throw std::runtime_error("cannot make the folder for translated files in " + pattern + ": " +
                                 std::strerror(errno));
    folder_ = buffer.data();
    // Started last, once the folder exists and the members sweep() uses are set up.
    sweeper_ = std::thread([this] { sweep(); });
}

FileStore::~FileStore() {
    {
        // Set under the lock so that the sweeper cannot miss the wake-up between testing stopping_
        // and starting to wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Reserves one file and size bytes, or throws with nothing deleted or reserved. With a limit of
// 1000 files and 1000 held, the oldest one has to go before the new one is counted.
void FileStore::make_room(std::uint64_t size) {
    if (size > limits_.most_bytes)
        throw StoreRefusal("the translated file has " + std::to_string(size) +
                               " bytes, more than the server keeps for download (" +
                               std::to_string(limits_.most_bytes) + ")",
                           std::nullopt);
    // Counts the oldest files that must go before deleting any: all of them
    // old enough, or none.
    std::size_t files = file_count_;
    std::uint64_t bytes = byte_count_;
    std::size_t deleted = 0;
    const auto now = std::chrono::steady_clock::now();
    while (files + 1 > limits_.most_files || bytes + size > limits_.most_bytes) {
        if (deleted == order_.size())  // the rest is being written
            throw StoreRefusal("the server keeps as many translated files as it may; try again shortly",
                               std::chrono::seconds(1));
        const Stored& oldest = files_.at(order_[deleted]);
        // expires minus the lifetime is the time the file was stored. With a lifetime of 30
        // minutes and youngest_deleted at 1 minute, a file stored at 12:00 may be deleted from
        // 12:01.
        const auto deletable = oldest.expires - lifetime_ + limits_.youngest_deleted;
        if (deletable > now) {
            // Rounded up, so that a client coming back after that many whole seconds is not too
            // early: 1.2 s becomes 2.
            const auto wait = std::chrono::ceil<std::chrono::seconds>(deletable - now);
            throw StoreRefusal("the server keeps as many translated files as it may, all of them recent; "
                               "try again in " + std::to_string(wait.count()) + " s",
                               std::max(wait, std::chrono::seconds(1)));
        }
        --files;
        bytes -= oldest.size;
        ++deleted;
    }
    for (std::size_t i = 0; i < deleted; ++i) delete_oldest();
    // The reservation is made under the same lock as the check, so two puts at once cannot both
    // take the last place.
    ++file_count_;
    byte_count_ += size;
}

void FileStore::delete_oldest() {
    const auto stored = files_.find(order_.front());
    std::error_code ignored;
    std::filesystem::remove(folder_ / order_.front(), ignored);
    --file_count_;
    byte_count_ -= stored->second.size;
    files_.erase(stored);
    order_.pop_front();
}

std::string FileStore::put(std::string_view download_name, std::string_view bytes) {
    const std::string id = random_file_id();
    {
        std::lock_guard lock(mutex_);
        make_room(bytes.size());
    }
    // Undoes make_room's reservation when the write fails; the files deleted to make that room
    // stay deleted.
    auto give_back_room = [&] {
        std::lock_guard lock(mutex_);
        --file_count_;
        byte_count_ -= bytes.size();
    };
    const std::filesystem::path path = folder_ / id;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, since the calls that follow may change errno.
        const int error = errno;
        give_back_room();
        throw std::runtime_error(std::string("cannot store the translated file: ") + std::strerror(error));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A short write just continues from where it stopped; a write that takes nothing counts as
        // a failure, or the loop might never end.
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            give_back_room();
            throw std::runtime_error(std::string("cannot store the translated file: ") + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        // The lifetime starts when the write is done. The clock is read under the lock that also
        // guards the push, which keeps order_ sorted by expiry.
        files_[id] = {std::string(download_name), std::chrono::steady_clock::now() + lifetime_, bytes.size()};
        order_.push_back(id);
    }
    // The sweeper may be waiting without a time limit because the store was empty.
    wake_.notify_all();
    return id + "." + std::string(download_name);
}

std::optional<FileStore::Found> FileStore::get(std::string_view public_name) const {
    const auto parts = split_public_name(public_name);
    if (!parts) return std::nullopt;
    const auto [id, download_name] = *parts;
    Found found;
    {
        std::lock_guard lock(mutex_);
        const auto stored = files_.find(id);
        // Expiry is tested here too, as the sweeper may not have reached the file yet.
        if (stored == files_.end() || stored->second.download_name != download_name ||
            stored->second.expires <= std::chrono::steady_clock::now())
            return std::nullopt;
        found.download_name = stored->second.download_name;
    }
    // The path is made of the stored id, never of the name asked for.
    std::ifstream file(folder_ / std::string(id), std::ios::binary);
    // The lock is no longer held, so the file may have been deleted since the lookup; that counts
    // as not found.
    if (!file) return std::nullopt;
    found.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return found;
}

// Holds the lock except while waiting. Every wake-up, whatever its cause, goes back through the
// loop, which looks at the oldest entry afresh.
void FileStore::sweep() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        while (!order_.empty() && files_.at(order_.front()).expires <= now) delete_oldest();
        if (order_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, files_.at(order_.front()).expires);
    }
}

}  // namespace nllb::server
