#include "platform/operating_system.h"

#include "text_encoding.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform {

const bool BareNameSearchStartsAtProgramFolder = false;

bool IsBareName(const std::u16string& APath) {
    return !APath.empty() && APath.find(u'/') == std::u16string::npos;
}

ModuleHandle OpenLibrary(const std::u16string& APath) {
    // RTLD_NOW: a library with unresolved symbols fails here, with a message,
    // rather than later in the middle of a call. RTLD_LOCAL: its symbols do not
    // leak into libraries loaded after it.
    return dlopen(ToUtf8(APath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(ModuleHandle AHandle, const char* AName) { return dlsym(AHandle, AName); }

void CloseLibrary(ModuleHandle AHandle) { dlclose(AHandle); }

std::u16string LastLoaderErrorText() {
    const char* text = dlerror();
    return text ? FromUtf8(text) : std::u16string();
}

TEntryKind QueryEntry(const std::u16string& APath) {
    if (APath.empty() || APath.find(u'\0') != std::u16string::npos) return TEntryKind::None;
    struct stat status {};
    if (stat(ToUtf8(APath).c_str(), &status) != 0) return TEntryKind::None;
    return S_ISDIR(status.st_mode) ? TEntryKind::Directory : TEntryKind::File;
}

}  // namespace platform
