#pragma once

#include "library_files.h"
#include "platform/operating_system.h"

#include <cstdint>
#include <string>

// The loader of the native translation library: finds and loads it (with its
// companions), resolves its three entry points and unloads it again. The state
// is process-wide and used from the user-interface thread only.
//
// The entry points are declared here as pointer types rather than taken from the
// library's header: the program reaches the library only at run time.
namespace nllb {

using TNllbInit = void* (*)(const char* AModelDir, const char* ASpmModelPath);
using TNllbTranslate = void (*)(void* ATranslator, const char* AText, const char* ASourceLang,
                                const char* ATargetLang, char* AOutput, std::int32_t AOutputSize);
using TNllbUninit = void (*)(void* ATranslator);

// The library's options record. The component always passes null (the
// library's defaults), so the record's layout is never needed here.
struct TNllbOptions;
// Optional entry point of newer libraries: like TNllbTranslate, but returns the
// byte length of the whole translation (a result >= AOutputSize means it was
// cut, and AOutputSize = result + 1 holds it whole), negative on failure.
using TNllbTranslateWithOptions = std::int32_t (*)(void* ATranslator, const char* AText,
                                                   const char* ASourceLang, const char* ATargetLang,
                                                   const TNllbOptions* AOptions, char* AOutput,
                                                   std::int32_t AOutputSize);

// Prefix tried as the last location of every library file. A plain prefix with
// its own trailing "/", joined to the file name by concatenation.
extern std::u16string LibraryDirectory;
// The translation library once loaded; while set, the library counts as loaded.
extern platform::ModuleHandle LibraryHandle;
extern TNllbInit nllb_init;
extern TNllbTranslate nllb_translate;
extern TNllbUninit nllb_uninit;
// Null when the loaded library does not export it; its absence is no error.
extern TNllbTranslateWithOptions nllb_translate_with_options;

// Loads one library file: AFileName as given to the system loader when a file
// of that name exists (for a bare name that is the loader's own search, which
// never includes the current directory: on Linux by the system's rule, on
// Windows by this program's), else LibraryDirectory + AFileName. On Windows,
// where that search starts at the program's own folder, a bare name is handed
// to it whether or not the current directory holds such a file, so that the
// program finds the library beside itself from wherever it was started.
// Never returns null: raises TGeneralError "Can not load %s %s" instead.
platform::ModuleHandle LoadLibraryFile(const std::u16string& AFileName);

// Never returns null: raises TGeneralError "Load %s failed!" instead.
void* GetEntryPoint(platform::ModuleHandle AHandle, const std::string& AName);

// Ensures the platform's library files are loaded and the entry points resolved
// (the three required ones, then the optional one).
void LoadTranslatorLibrary();
// The same with an explicit file table.
void LoadTranslatorLibrary(const TTranslatorLibraryFiles& AFiles);

// Frees the translation library and forgets its entry points; nothing when unloaded.
void UnloadTranslatorLibrary();

// Shutdown of the loader, after every translator has been destroyed: unloads
// whatever is still loaded and clears LibraryDirectory.
void FinalizeLoader();

} // namespace nllb
