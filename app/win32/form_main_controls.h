#pragma once

// The control identifiers of the Win32 main window, by which the window and
// the programs that drive it (tests/win32) find its controls.
enum TFormMainControl : int {
    IdEdtTarget = 101,
    IdEdtSource,
    IdLblSource1,
    IdLblSource,
    IdCbbTarget,
    IdCbbSource,
    IdLblSource21,
    IdLblSource2,
    IdLblSource3,
    IdEdtModel,
    IdBtnTranslate,
    IdLbl1,
    IdEdtSpmModel,
};

// The window class and caption of the main window.
inline constexpr wchar_t FormMainClassName[] = L"TFormMain";
inline constexpr wchar_t FormMainCaption[] = L"Form2";
// The caption of the error box.
inline constexpr wchar_t ErrorBoxCaption[] = L"Error";
