#pragma once

#include <QString>

// Where the program looks for the translation library when the system loader
// does not find it: the value it gives the loader's LibraryDirectory at start-up.
// Needs the application object.
QString TranslatorLibraryDirectory();

// The same for a program in AProgramDir: AInstalledLibraryDir (relative to the
// program's folder, as the installation lays them out) when the library is
// there, else the lib/ folder beside the program's folder, where the build
// puts it. Ends with "/".
QString TranslatorLibraryDirectoryFor(const QString& AProgramDir,
                                      const QString& AInstalledLibraryDir);
