/*
 * Returns the arguments after the program's name as UTF-8 strings, through one of two definitions
 * chosen at compile time. The Windows one splits the process's wide command line and converts each
 * part; the other copies argv.
 */
#include "arguments/program_arguments.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace nllb::cli {

#if defined(_WIN32)

namespace {

std::string utf8_of(const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating NUL, so 1 means an empty argument and 0 a failed conversion.
    // Both become an empty string.
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    return text;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If splitting fails, argv is used as it is. With argc 0 the range is empty.
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

#else

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#endif

}  // namespace nllb::cli
