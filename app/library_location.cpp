#include "library_location.h"

#include <QCoreApplication>
#include <QDir>

QString TranslatorLibraryDirectory()
{
#if defined(_WIN32)
    return QStringLiteral("../../../../Bin/Win64/");
#else
    // The loader never searches the current directory here, so the program
    // finds the library the build puts beside its bin/ folder from anywhere.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib"))
        + QLatin1Char('/');
#endif
}
