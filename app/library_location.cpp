#include "library_location.h"

#include "library_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString TranslatorLibraryDirectoryFor(const QString& AProgramDir,
                                      const QString& AInstalledLibraryDir)
{
    const QString installed =
        QDir::cleanPath(AProgramDir + QLatin1Char('/') + AInstalledLibraryDir) + QLatin1Char('/');
    if (QFileInfo::exists(installed + QString::fromStdU16String(
                                          PlatformTranslatorLibraryFiles().TranslationLibrary)))
        return installed;
    // The loader never searches the current directory here, so the program
    // finds the library the build puts beside its bin/ folder from anywhere.
    return QDir::cleanPath(AProgramDir + QStringLiteral("/../lib")) + QLatin1Char('/');
}

QString TranslatorLibraryDirectory()
{
    // The Qt window is the Linux view; the Windows one (win32/main.cpp) uses
    // the loader's fallback "../../../../Bin/Win64/".
    // NLLB_LIBDIR_FROM_BINDIR: the installed library folder relative to the
    // installed program's (app/CMakeLists.txt), so that an installation
    // moved to another prefix still finds its library.
    return TranslatorLibraryDirectoryFor(QCoreApplication::applicationDirPath(),
                                         QStringLiteral(NLLB_LIBDIR_FROM_BINDIR));
}
