#include "nllb.h"

#include "file_queries.h"
#include "general_error.h"

namespace nllb {

QString LibraryDirectory;
platform::ModuleHandle LibraryHandle = nullptr;
TNllbInit nllb_init = nullptr;
TNllbTranslate nllb_translate = nullptr;
TNllbUninit nllb_uninit = nullptr;
TNllbTranslateWithOptions nllb_translate_with_options = nullptr;

namespace {

bool AllEntryPointsResolved()
{
    return nllb_init && nllb_translate && nllb_uninit;
}

void ClearEntryPoints()
{
    nllb_init = nullptr;
    nllb_translate = nullptr;
    nllb_uninit = nullptr;
    nllb_translate_with_options = nullptr;
}

// Resolved in this order; a missing export stops at its name.
void ResolveEntryPoints()
{
    nllb_init = reinterpret_cast<TNllbInit>(GetEntryPoint(LibraryHandle, QStringLiteral("nllb_init")));
    nllb_translate = reinterpret_cast<TNllbTranslate>(
        GetEntryPoint(LibraryHandle, QStringLiteral("nllb_translate")));
    nllb_uninit = reinterpret_cast<TNllbUninit>(GetEntryPoint(LibraryHandle, QStringLiteral("nllb_uninit")));
    // Optional: a library without it is used through nllb_translate alone.
    nllb_translate_with_options = reinterpret_cast<TNllbTranslateWithOptions>(
        platform::FindSymbol(LibraryHandle, "nllb_translate_with_options"));
}

} // namespace

platform::ModuleHandle LoadLibraryFile(const QString& AFileName)
{
    platform::ModuleHandle handle = nullptr;
    if (FileExists(AFileName))
        handle = platform::OpenLibrary(AFileName);
    const QString fallback_path = LibraryDirectory + AFileName;
    if (!handle)
        handle = platform::OpenLibrary(fallback_path);
    if (!handle) {
        QString system_text = platform::LastLoaderErrorText();
        if (system_text.isEmpty())
            system_text = QStringLiteral("unknown error");
        throw TGeneralError::CreateFmt(QStringLiteral("Can not load %s %s"), {fallback_path, system_text});
    }
    return handle;
}

void* GetEntryPoint(platform::ModuleHandle AHandle, const QString& AName)
{
    void* address = platform::FindSymbol(AHandle, AName.toUtf8().constData());
    if (!address)
        throw TGeneralError::CreateFmt(QStringLiteral("Load %s failed!"), {AName});
    return address;
}

void LoadTranslatorLibrary()
{
    LoadTranslatorLibrary(PlatformTranslatorLibraryFiles());
}

void LoadTranslatorLibrary(const TTranslatorLibraryFiles& AFiles)
{
    if (LibraryHandle) {
        // A library loaded earlier with an export missing is asked again, so
        // that no caller ever reaches a missing entry point.
        if (!AllEntryPointsResolved())
            ResolveEntryPoints();
        return;
    }
    // The companions' handles are dropped: they stay loaded for the process.
    for (const QString& companion : AFiles.Companions)
        LoadLibraryFile(companion);
    LibraryHandle = LoadLibraryFile(AFiles.TranslationLibrary);
    ResolveEntryPoints();
}

void UnloadTranslatorLibrary()
{
    if (!LibraryHandle)
        return;
    platform::CloseLibrary(LibraryHandle);
    ClearEntryPoints();
    LibraryHandle = nullptr;
}

void FinalizeLoader()
{
    UnloadTranslatorLibrary();
    LibraryDirectory.clear();
}

} // namespace nllb
