#include "platform/operating_system.h"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

// The code of the last failure, taken at once: anything called on the way to
// the message could overwrite the thread's last error.
thread_local DWORD LastLoaderError = 0;

// Wide characters are UTF-16 on Windows, so the text passes as it is.
const wchar_t* Wide(const std::u16string& AText) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(AText.c_str());
}

// Keeps the current directory (and PATH) out of the system's search for a
// bare name, so that a library planted in whatever folder the program was
// started from is never loaded in place of the program's own: the program's
// folder is searched first, then the system's folder.
void LeaveCurrentDirectoryOutOfSearch() {
    static const bool done = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
    (void)done;
}

}  // namespace

const bool BareNameSearchStartsAtProgramFolder = true;

bool IsBareName(const std::u16string& APath) {
    return !APath.empty() && APath.find_first_of(u"/\\:") == std::u16string::npos;
}

ModuleHandle OpenLibrary(const std::u16string& APath) {
    LeaveCurrentDirectoryOutOfSearch();
    if (APath.find(u'\0') != std::u16string::npos) {
        LastLoaderError = ERROR_INVALID_NAME;
        return nullptr;
    }
    // The system loader documents only "\" as the separator of a path.
    std::u16string path = APath;
    std::replace(path.begin(), path.end(), u'/', u'\\');
    HMODULE handle = LoadLibraryW(Wide(path));
    if (!handle) LastLoaderError = GetLastError();
    return reinterpret_cast<ModuleHandle>(handle);
}

void* FindSymbol(ModuleHandle AHandle, const char* AName) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(AHandle), AName);
    if (!address) LastLoaderError = GetLastError();
    return reinterpret_cast<void*>(address);
}

void CloseLibrary(ModuleHandle AHandle) { FreeLibrary(static_cast<HMODULE>(AHandle)); }

std::u16string LastLoaderErrorText() {
    // The system's text for the code, kept as the system gives it (with its
    // line break at the end): 256 characters at most, up to the first zero.
    constexpr DWORD BufferSize = 256;
    wchar_t buffer[BufferSize] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   LastLoaderError, 0, buffer, BufferSize, nullptr);
    const auto* text = reinterpret_cast<const char16_t*>(buffer);
    return std::u16string(text, std::find(text, text + BufferSize, u'\0'));
}

TEntryKind QueryEntry(const std::u16string& APath) {
    if (APath.empty() || APath.find(u'\0') != std::u16string::npos) return TEntryKind::None;
    DWORD attributes = GetFileAttributesW(Wide(APath));
    if (attributes == INVALID_FILE_ATTRIBUTES) return TEntryKind::None;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A symbolic link or junction: what counts is its target, which opening
        // the path reaches (a directory opens only with backup semantics).
        HANDLE file =
            CreateFileW(Wide(APath), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return TEntryKind::None;
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = GetFileInformationByHandle(file, &information) != 0;
        CloseHandle(file);
        if (!known) return TEntryKind::None;
        attributes = information.dwFileAttributes;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TEntryKind::Directory : TEntryKind::File;
}

}  // namespace platform
