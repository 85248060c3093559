#include "format/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error.h"
#include "format/utf8_path.h"

namespace nllb {

namespace {

// Closes the descriptor on every path; the mapping stays valid after close.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw Error("cannot open " + utf8_of(path) + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        throw Error("cannot stat " + utf8_of(path) + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw Error(utf8_of(path) + " is not a regular file");
    size_ = static_cast<size_t>(info.st_size);
    if (size_ == 0) return;  // mmap rejects length 0; an empty span is the right view
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED)
        throw Error("cannot map " + utf8_of(path) + ": " + std::strerror(errno));
    data_ = static_cast<const uint8_t*>(mapping);
    // Advice, given before anything is read: where the kernel can, the page
    // cache then reads the file into 2 MiB pages and maps them whole, so a
    // decoding step, which streams every weight once, walks one page-table
    // entry per 2 MiB instead of one per 4 KiB. A file already cached in
    // small pages stays as it is; a refusal changes nothing.
    ::madvise(mapping, size_, MADV_HUGEPAGE);
}

void MappedFile::release(const uint8_t* data, size_t size) const {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = (begin + size) / page * page;
    if (data_ == nullptr || data < data_ || data + size > data_ + size_ || first >= last) return;
    // Advice: when refused, the pages simply stay.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace nllb
