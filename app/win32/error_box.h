#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The modal error box of the Win32 window, as the framework's default handler
// shows a failure: the message (rules/error_text.h), an error icon, one OK
// button.
void ShowErrorBox(HWND AOwner, const std::u16string& AMessage);

// Runs AHandler and reports whatever it raises in the error box, so that no
// exception crosses the system's own frames (a window procedure's caller).
void RunHandler(HWND AOwner, const std::function<void()>& AHandler);
