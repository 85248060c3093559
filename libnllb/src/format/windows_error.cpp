/*
 * Builds a one-line UTF-8 message from a Windows error code, leaving just the number in
 * parentheses when the system has no text.
 */
#include "format/windows_error.h"

#include <windows.h>

#include "format/utf8_path.h"

namespace nllb {

std::string windows_error_text(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below. IGNORE_INSERTS leaves placeholders as they are, since no arguments
    // are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    std::string message = utf8_of(std::filesystem::path(std::move(wide)));
    if (!message.empty()) message += ' ';
    return message + "(error " + std::to_string(code) + ")";
}

}  // namespace nllb
