#include "translate/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace nllb::cli {
namespace {

std::string reason(int error_number) { return std::strerror(error_number); }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Reads fd to its end; returns errno of a failed read, or 0.
int read_all(int fd, std::string& content) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Writes all of bytes to fd; returns errno of a failed write, or 0.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

// Permissions of the file the output replaces; for a new file, what the user's
// umask gives any new file.
mode_t output_mode(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("cannot read " + quoted(path) + ": " + reason(errno));
    std::string content;
    const int error = read_all(fd, content);
    ::close(fd);
    if (error != 0) throw FileError("cannot read " + quoted(path) + ": " + reason(error));
    return content;
}

std::string read_standard_input() {
    std::string content;
    const int error = read_all(STDIN_FILENO, content);
    if (error != 0) throw FileError("cannot read standard input: " + reason(error));
    return content;
}

void write_standard_output(std::string_view bytes) {
    const int error = write_all(STDOUT_FILENO, bytes);
    if (error != 0) throw FileError("cannot write standard output: " + reason(error));
}

AtomicFile::AtomicFile(const std::filesystem::path& target) : target_(target) {
    // Writing through a link replaces the file it points to, not the link.
    std::error_code ignored;
    if (std::filesystem::is_symlink(target_, ignored)) {
        std::error_code dangling;
        const std::filesystem::path resolved = std::filesystem::canonical(target_, dangling);
        if (!dangling) target_ = resolved;
    }
    if (!target_.has_filename() || std::filesystem::is_directory(target_, ignored))
        fail(reason(EISDIR));

    const std::filesystem::path directory =
        target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    // Hidden, and named after the target so that a leftover says where it came from.
    std::string hidden_name = ".";
    hidden_name += target_.filename().string();
    hidden_name += ".XXXXXX";
    std::string name = (directory / hidden_name).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail(reason(errno));
    if (::fchmod(fd_, output_mode(target_)) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(name.c_str());
        fail(reason(error));
    }
    temporary_ = name;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) fail("the file is closed");
    const int error = write_all(fd_, bytes);
    if (error != 0) fail(reason(error));
}

void AtomicFile::commit() {
    if (fd_ < 0) fail("the file is closed");
    // On disk before the rename, so that a crash right after cannot leave an
    // empty file under the target's name.
    if (::fsync(fd_) != 0) fail(reason(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(reason(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(reason(errno));
    committed_ = true;
}

void AtomicFile::fail(const std::string& what) const {
    throw FileError("cannot write " + quoted(target_) + ": " + what);
}

}  // namespace nllb::cli
