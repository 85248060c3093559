#pragma once

#include <string>
#include <vector>

// Which files make up the translation library on this platform, in load order:
// the companions are loaded only so that they are present when the translation
// library needs them; the translation library is the one whose entry points
// are called.
struct TTranslatorLibraryFiles
{
    std::vector<std::u16string> Companions;
    std::u16string TranslationLibrary;
};

inline TTranslatorLibraryFiles PlatformTranslatorLibraryFiles()
{
    // Our own library links everything it needs itself: on Windows nllb.dll
    // imports only the system's DLLs, so no companion (and no GPU run time a
    // CPU engine never calls) has to be present for it to load.
#if defined(_WIN32)
    return {{}, u"nllb.dll"};
#else
    return {{}, u"libnllb.so"};
#endif
}
