/*
 * Keeps one process-wide library handle and the function pointers resolved from it, which callers
 * use directly. Loading opens the companions, then the translation library, then resolves its
 * exports; once the handle is set, later loads only check the required pointers. Unloading closes
 * the handle and nulls the pointers for all users at once, since no uses are counted.
 */
#include "nllb.h"

#include "file_queries.h"
#include "general_error.h"
#include "text_encoding.h"

namespace nllb {

std::u16string LibraryDirectory;
platform::ModuleHandle LibraryHandle = nullptr;
TNllbInit nllb_init = nullptr;
TNllbTranslate nllb_translate = nullptr;
TNllbUninit nllb_uninit = nullptr;
TNllbTranslateWithOptions nllb_translate_with_options = nullptr;

namespace {

bool AllEntryPointsResolved()
{
    // The optional nllb_translate_with_options is left out: counting it would repeat the resolving
    // on every load of a library that lacks it.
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
    nllb_init = reinterpret_cast<TNllbInit>(GetEntryPoint(LibraryHandle, "nllb_init"));
    nllb_translate =
        reinterpret_cast<TNllbTranslate>(GetEntryPoint(LibraryHandle, "nllb_translate"));
    nllb_uninit = reinterpret_cast<TNllbUninit>(GetEntryPoint(LibraryHandle, "nllb_uninit"));
    // Optional: a library without it is used through nllb_translate alone.
    nllb_translate_with_options = reinterpret_cast<TNllbTranslateWithOptions>(
        platform::FindSymbol(LibraryHandle, "nllb_translate_with_options"));
}

} // namespace

platform::ModuleHandle LoadLibraryFile(const std::u16string& AFileName) {
    platform::ModuleHandle handle = nullptr;
    if (FileExists(AFileName) ||
        (platform::BareNameSearchStartsAtProgramFolder && platform::IsBareName(AFileName)))
        handle = platform::OpenLibrary(AFileName);
    const std::u16string fallback_path = LibraryDirectory + AFileName;
    if (!handle)
        handle = platform::OpenLibrary(fallback_path);
    if (!handle) {
        // The text describes the fallback attempt, the last one made, and so matches the path
        // named in the message.
        std::u16string system_text = platform::LastLoaderErrorText();
        if (system_text.empty()) system_text = u"unknown error";
        throw TGeneralError::CreateFmt(u"Can not load %s %s", {fallback_path, system_text});
    }
    return handle;
}

void* GetEntryPoint(platform::ModuleHandle AHandle, const std::string& AName) {
    void* address = platform::FindSymbol(AHandle, AName.c_str());
    if (!address) throw TGeneralError::CreateFmt(u"Load %s failed!", {FromUtf8(AName)});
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
    for (const std::u16string& companion : AFiles.Companions) LoadLibraryFile(companion);
    // The handle is stored before resolving, so it stays set when a required export is missing and
    // GetEntryPoint throws: the next load skips opening and only resolves again, and
    // UnloadTranslatorLibrary can still close it.
    LibraryHandle = LoadLibraryFile(AFiles.TranslationLibrary);
    ResolveEntryPoints();
}

void UnloadTranslatorLibrary()
{
    if (!LibraryHandle)
        return;
    platform::CloseLibrary(LibraryHandle);
    // These addresses point into the library just closed; the translator's null checks rely on
    // their being cleared.
    ClearEntryPoints();
    LibraryHandle = nullptr;
}

void FinalizeLoader()
{
    UnloadTranslatorLibrary();
    LibraryDirectory.clear();
}

} // namespace nllb
