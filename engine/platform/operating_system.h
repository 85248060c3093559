#pragma once

#include <string>

// The operating system, reduced to what the engine needs: its dynamic loader
// and what is found at a path. One implementation file per platform
// (operating_system_posix.cpp, operating_system_windows.cpp); paths are
// UTF-16 here and the platform's own encoding at the system call.
namespace platform {

using ModuleHandle = void*;

// Loads the library at APath (a bare name is left to the system's own search
// rules). Returns null on failure; LastLoaderErrorText() then describes why.
ModuleHandle OpenLibrary(const std::u16string& APath);

// True where the system's search for a bare library name starts at the
// program's own folder and never looks in the current directory (Windows, as
// OpenLibrary sets it up); false where it is the system's library path alone.
extern const bool BareNameSearchStartsAtProgramFolder;

// True when APath is a file name without any folder (no separator, no drive).
bool IsBareName(const std::u16string& APath);

// Address of the export AName, or null when the library has none.
void* FindSymbol(ModuleHandle AHandle, const char* AName);

void CloseLibrary(ModuleHandle AHandle);

// The system's text for the last failure of OpenLibrary or FindSymbol on this
// thread; empty when the system has none.
std::u16string LastLoaderErrorText();

enum class TEntryKind { None, File, Directory };

// What APath names once symbolic links are followed. An empty path, or one
// the system cannot take (a zero character inside), names nothing.
TEntryKind QueryEntry(const std::u16string& APath);

}  // namespace platform
