// The engine on Windows: the loader's failures with the system's own text
// (FormatMessageW), a missing export, a library loaded and driven through the
// translator component, and the existence queries on names outside ASCII.
//
//     tst_engine.exe PLANTED_LIBRARY INIT_ONLY_LIBRARY
#include "FMXNllb.h"
#include "file_queries.h"
#include "general_error.h"
#include "nllb.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Exercises the library loader and the translator component in one process, with results counted
// in Failures and turned into the exit code by wmain. The loader's state is global, so the three
// test functions run one after another, and each leaves no library loaded for the next.
// RaisedMessage turns a TGeneralError into its text, which lets a check compare messages exactly.
// Paths arrive as wchar_t and go to the engine as UTF-16 strings.
int Failures = 0;

void Check(bool ACondition, const char* AWhat) {
    if (!ACondition) {
        ++Failures;
        std::fprintf(stderr, "FAIL: %s\n", AWhat);
    }
}

template <typename TAction>
std::u16string RaisedMessage(TAction AAction) {
    // Only TGeneralError is caught. An action that does not throw gives "no error", which equals
    // none of the expected messages, so a missing exception fails the check.
    try {
        AAction();
    } catch (const TGeneralError& error) {
        return error.Message();
    }
    return u"no error";
}

std::u16string FromWide(const std::wstring& AText) {
    // wchar_t is 16 bits wide on Windows, so copying unit by unit keeps surrogate pairs intact.
    return std::u16string(AText.begin(), AText.end());
}

// The system's text for ACode, as the loader is to quote it.
std::u16string SystemText(DWORD ACode) {
    // Starts zeroed, so a failed call yields an empty text, which the first check in the next
    // function reports.
    wchar_t buffer[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ACode, 0,
                   buffer, 256, nullptr);
    return FromWide(buffer);
}

void LoaderFailuresCarryTheSystemsText() {
    const std::u16string not_found = SystemText(ERROR_MOD_NOT_FOUND);
    Check(!not_found.empty(), "the system has a text for a missing module");
    struct TCase {
        std::u16string Directory;
        std::u16string Expected;
    };
    // The directory is expected in the message exactly as it was set, directly before the file
    // name with no separator added.
    const TCase cases[] = {
        {u"", u"Can not load nllb_nowhere.dll " + not_found},
        {u"../../../../Bin/Win64/",
         u"Can not load ../../../../Bin/Win64/nllb_nowhere.dll " + not_found},
        {u"Z:/nonexistent/", u"Can not load Z:/nonexistent/nllb_nowhere.dll " + not_found},
    };
    for (const TCase& failure : cases) {
        nllb::LibraryDirectory = failure.Directory;
        Check(RaisedMessage([] { nllb::LoadLibraryFile(u"nllb_nowhere.dll"); }) == failure.Expected,
              "a missing library is named with the system's text");
    }
    nllb::FinalizeLoader();
}

void MissingExportIsNamed(const std::u16string& AInitOnly) {
    // This library has nllb_init, so the lookup gets past it and stops at nllb_translate.
    Check(RaisedMessage([&] {
              nllb::LoadTranslatorLibrary({{}, AInitOnly});
          }) == u"Load nllb_translate failed!",
          "the missing export is named");
    nllb::FinalizeLoader();
    Check(!nllb::LibraryHandle, "unloaded after finalization");
}

void TranslatorRunsOverALoadedLibrary(const std::u16string& APlanted,
                                      const std::u16string& AFolder) {
    const std::u16string model = AFolder + u"\\mod\u00e8le";
    const std::u16string spm = AFolder + u"\\\u0441\u043f\u043c.model";
    CreateDirectoryW(reinterpret_cast<const wchar_t*>(model.c_str()), nullptr);
    // Creates an empty file and closes its handle at once. Empty is enough, because the planted
    // library ignores both paths.
    CloseHandle(CreateFileW(reinterpret_cast<const wchar_t*>(spm.c_str()), GENERIC_WRITE, 0,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(DirectoryExists(model) && !FileExists(model),
          "a folder with a non-ASCII name is a directory");
    Check(FileExists(spm) && !DirectoryExists(spm), "a file with a non-ASCII name is a file");
    Check(!FileExists(model + u"-missing") && !DirectoryExists(u""),
          "nothing, or an empty path, is neither");

    // The library is loaded before the component exists, so activation works with the planted one.
    nllb::LoadTranslatorLibrary({{}, APlanted});
    {
        TFMXTranslator translator;
        translator.SetModel(model);
        translator.SetSpmModel(spm);
        translator.SetActive(true);
        Check(translator.Active(), "activated");
        Check(translator.Translate(u"dog") == u"planted", "translated through the library");
        // A single space is refused like an empty code. The translator is active at this point, so
        // the message concerns the code alone.
        Check(RaisedMessage([&] {
                  translator.SetSourceLang(u" ");
                  translator.Translate(u"dog");
              }) == u"No Source Lang specified",
              "an empty code is refused");
    }
    // Checked after the inner block, because the translator's destructor is what has to unload the
    // library.
    Check(!nllb::LibraryHandle, "the translator unloads the library when destroyed");
    DeleteFileW(reinterpret_cast<const wchar_t*>(spm.c_str()));
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(model.c_str()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tst_engine PLANTED_LIBRARY INIT_ONLY_LIBRARY\n");
        return 2;
    }
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    // The temporary path ends in a backslash; it is stripped because the test adds its own
    // separator before each name.
    std::wstring folder = temporary;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();

    LoaderFailuresCarryTheSystemsText();
    MissingExportIsNamed(FromWide(argv[2]));
    TranslatorRunsOverALoadedLibrary(FromWide(argv[1]), FromWide(folder));

    // The count is passed in both cases; printf ignores an argument that its format does not use.
    std::fprintf(stderr, Failures ? "%d check(s) failed\n" : "all checks passed\n", Failures);
    return Failures ? 1 : 0;
}
