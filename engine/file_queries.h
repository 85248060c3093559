#pragma once

#include <string>

// Existence queries shared by the window, the translator and the loader. A
// symbolic link is followed to its target; a relative path is resolved against
// the current directory; the path is taken exactly as given (no trimming).

// True when an entry that is not a directory exists at APath.
bool FileExists(const std::u16string& APath);

// True when a directory exists at APath.
bool DirectoryExists(const std::u16string& APath);
