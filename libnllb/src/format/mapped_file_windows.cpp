// MappedFile on Windows: the file opened through the wide-character API and
// mapped with a read-only section, as mmap does on POSIX
// (mapped_file_posix.cpp).
#include "format/mapped_file.h"

#include <windows.h>

#include <string>

#include "error.h"
#include "format/utf8_path.h"
#include "format/windows_error.h"

namespace nllb {

namespace {

// Paths longer than MAX_PATH open only in their "\\?\" form, which takes
// an absolute path with backslashes and no "." or ".." parts.
std::wstring openable(const std::filesystem::path& path) {
    if (path.native().size() < MAX_PATH) return path.native();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path.native();
    absolute = absolute.lexically_normal().make_preferred();
    const std::wstring& text = absolute.native();
    if (text.starts_with(LR"(\\?\)")) return text;
    if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
    return LR"(\\?\)" + text;
}

struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Others may read the file meanwhile, but not change it under the mapping.
    Handle file{::CreateFileW(openable(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE)
        throw Error("cannot open " + utf8_of(path) + ": " + windows_error_text(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.value, &info))
        throw Error("cannot stat " + utf8_of(path) + ": " + windows_error_text(::GetLastError()));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(file.value) != FILE_TYPE_DISK)
        throw Error(utf8_of(path) + " is not a regular file");
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > SIZE_MAX) throw Error(utf8_of(path) + " is too large to map");
    size_ = static_cast<size_t>(size);
    if (size_ == 0) return;  // a section of length 0 is refused; an empty span is the right view
    // The view keeps the section alive, so both handles close on return.
    Handle section{::CreateFileMappingW(file.value, nullptr, PAGE_READONLY, 0, 0, nullptr)};
    if (section.value == nullptr)
        throw Error("cannot map " + utf8_of(path) + ": " + windows_error_text(::GetLastError()));
    void* view = ::MapViewOfFile(section.value, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr)
        throw Error("cannot map " + utf8_of(path) + ": " + windows_error_text(::GetLastError()));
    data_ = static_cast<const uint8_t*>(view);
}

void MappedFile::release(const uint8_t* data, size_t size) const {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const auto page = static_cast<uintptr_t>(system.dwPageSize);
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t last = (begin + size) / page * page;
    if (data_ == nullptr || data < data_ || data + size > data_ + size_ || first >= last) return;
    // Unlocking pages that were never locked takes them out of the working
    // set, the counterpart of MADV_DONTNEED for a file's pages; the call
    // reports that they were not locked, which is expected.
    ::VirtualUnlock(reinterpret_cast<void*>(first), last - first);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

}  // namespace nllb
