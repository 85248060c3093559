/*
 * Shows failures in a modal system message box and stops exceptions at the handler call.
 */
#include "error_box.h"

#include "error_text.h"
#include "form_main_controls.h"

void ShowErrorBox(HWND AOwner, const std::u16string& AMessage) {
    const std::u16string text = ErrorBoxText(AMessage);
    // The call returns only after the user closes the box.
    MessageBoxW(AOwner, reinterpret_cast<const wchar_t*>(text.c_str()), ErrorBoxCaption,
                MB_OK | MB_ICONERROR);
}

void RunHandler(HWND AOwner, const std::function<void()>& AHandler) {
    try {
        AHandler();
    } catch (...) {
        ShowErrorBox(AOwner, CurrentExceptionMessage());
    }
}
