#pragma once

#include <QString>
#include <QStringList>

// Which files make up the translation library on this platform, in load order:
// the companions are loaded only so that they are present when the translation
// library needs them; the translation library is the one whose entry points
// are called.
struct TTranslatorLibraryFiles
{
    QStringList Companions;
    QString TranslationLibrary;
};

inline TTranslatorLibraryFiles PlatformTranslatorLibraryFiles()
{
#if defined(_WIN32)
    return {{QStringLiteral("cudnn64_9.dll"), QStringLiteral("libiomp5md.dll"),
             QStringLiteral("ctranslate2.dll")},
            QStringLiteral("nllb.dll")};
#else
    // Our own libnllb.so links everything it needs itself.
    return {{}, QStringLiteral("libnllb.so")};
#endif
}
