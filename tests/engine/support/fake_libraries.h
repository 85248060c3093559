#pragma once

// Helpers for tests that drive the loader with the fake translation libraries.

#include "fake_recorder.h"
#include "nllb.h"
#include "qt_text.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The folder the fakes are built into, with a trailing "/".
inline QString FakeLibraryDir() { return QStringLiteral(FAKE_LIBRARY_DIR "/"); }

// Full path of the fake built as lib<AName>.so.
inline QString FakeLibraryPath(const QString& AName)
{
    return FakeLibraryDir() + QStringLiteral("lib") + AName + QStringLiteral(".so");
}

// The fakes' call log, one entry per line.
inline QStringList Recorded()
{
    return QString::fromUtf8(fake_recorded()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Puts the loader back in its start-up state and empties the log.
inline void ResetLoader()
{
    nllb::FinalizeLoader();
    fake_clear();
}

// The glibc text for a library that is not found.
inline QString NotFoundText(const QString& APath)
{
    return APath + QStringLiteral(": cannot open shared object file: No such file or directory");
}

// A temporary folder to be used as the loader's LibraryDirectory.
class TLibraryFolder
{
public:
    // The folder's path with its trailing "/".
    QString Path() const { return FDir.path() + QLatin1Char('/'); }

    // Makes the fake lib<AFakeName>.so available here as AFileName.
    void Provide(const QString& AFileName, const QString& AFakeName) const
    {
        QFile::link(FakeLibraryPath(AFakeName), Path() + AFileName);
    }

private:
    QTemporaryDir FDir;
};
