#include "translate/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "format/utf8_path.h"

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <windows.h>

#include <random>

#include "format/windows_error.h"
#endif

namespace nllb::cli {
namespace {

#if defined(_WIN32)
// Bytes pass through unchanged: no "\r\n" for "\n", no end at a Ctrl-Z.
constexpr int open_flags = O_BINARY | O_NOINHERIT;

void binary_mode(int fd) { ::_setmode(fd, O_BINARY); }
#else
constexpr int open_flags = O_CLOEXEC;

void binary_mode(int) {}
#endif

std::string reason(int error_number) { return std::strerror(error_number); }

std::string quoted(const std::filesystem::path& path) { return "'" + utf8_of(path) + "'"; }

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
        // At most 1 GiB a call: Windows' write() counts in 32 bits.
        const ssize_t put =
            ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

#if defined(_WIN32)
int open_file(const std::filesystem::path& path, int flags) {
    int fd = -1;
    ::_wsopen_s(&fd, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

// A new hidden file named after the target, created exclusively; Windows
// files take their permissions from the folder.
int create_temporary(std::string& name) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = name;
        for (char& c : candidate)
            if (c == 'X') c = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        const int fd =
            open_file(path_from_utf8(candidate), O_WRONLY | O_CREAT | O_EXCL | open_flags);
        if (fd >= 0 || errno != EEXIST) {
            name = candidate;
            return fd;
        }
    }
    return -1;
}
#else
int open_file(const std::filesystem::path& path, int flags) { return ::open(path.c_str(), flags); }

// Permissions of the file the output replaces; for a new file, what the user's
// umask gives any new file.
mode_t output_mode(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#endif

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    const int fd = open_file(path, O_RDONLY | open_flags);
    if (fd < 0) throw FileError("cannot read " + quoted(path) + ": " + reason(errno));
    std::string content;
    const int error = read_all(fd, content);
    ::close(fd);
    if (error != 0) throw FileError("cannot read " + quoted(path) + ": " + reason(error));
    return content;
}

std::string read_standard_input() {
    binary_mode(STDIN_FILENO);
    std::string content;
    const int error = read_all(STDIN_FILENO, content);
    if (error != 0) throw FileError("cannot read standard input: " + reason(error));
    return content;
}

void write_standard_output(std::string_view bytes) {
    binary_mode(STDOUT_FILENO);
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
    hidden_name += utf8_of(target_.filename());
    hidden_name += ".XXXXXX";
    std::string name = utf8_of(directory / path_from_utf8(hidden_name));
#if defined(_WIN32)
    fd_ = create_temporary(name);
    if (fd_ < 0) fail(reason(errno));
#else
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail(reason(errno));
    if (::fchmod(fd_, output_mode(target_)) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(name.c_str());
        fail(reason(error));
    }
#endif
    temporary_ = path_from_utf8(name);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    if (!committed_ && !temporary_.empty()) std::filesystem::remove(temporary_, ignored);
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
#if defined(_WIN32)
    if (::_commit(fd_) != 0) fail(reason(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(reason(errno));
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(windows_error_text(::GetLastError()));
#else
    if (::fsync(fd_) != 0) fail(reason(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(reason(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(reason(errno));
#endif
    committed_ = true;
}

void AtomicFile::fail(const std::string& what) const {
    throw FileError("cannot write " + quoted(target_) + ": " + what);
}

}  // namespace nllb::cli
