#pragma once

#include <QString>

// Where the program looks for the translation library when the system loader
// does not find it: the value it gives the loader's LibraryDirectory at start-up.
// Needs the application object.
QString TranslatorLibraryDirectory();
