#pragma once

#include <QString>

// The operating system's dynamic loader, reduced to what the library loader
// needs. One implementation file per platform (dynamic_library_posix.cpp).
namespace platform {

using ModuleHandle = void*;

// Loads the library at APath (a bare name is left to the system's own search
// rules). Returns null on failure; LastLoaderErrorText() then describes why.
ModuleHandle OpenLibrary(const QString& APath);

// Address of the export AName, or null when the library has none.
void* FindSymbol(ModuleHandle AHandle, const char* AName);

void CloseLibrary(ModuleHandle AHandle);

// The system's text for the last failure of OpenLibrary or FindSymbol on this
// thread; empty when the system has none.
QString LastLoaderErrorText();

} // namespace platform
