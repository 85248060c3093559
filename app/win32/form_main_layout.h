#pragma once

#include "form_main_controls.h"

#include <array>

// The main window's layout in units of 1/96 inch: the client area and each
// control's place, size and first text. The Qt window's CMain.ui holds the
// same layout. Controls are listed in tab order, the order they are created
// in, which Win32 uses for Tab.

inline constexpr int FormClientWidth = 592;
inline constexpr int FormClientHeight = 344;

enum class TControlKind { Edit, Label, DropDownList, Button };

struct TControlLayout {
    TFormMainControl Id;
    TControlKind Kind;
    int Left, Top, Width, Height;
    // The first text; the lists' items and the fields' model names come from
    // the rules and model_files.h instead.
    const wchar_t* Text;
};

// Labels and the button have the default sizes 120 x 17 and 80 x 22; a label
// widens when its text needs more room in the window's font.
inline constexpr std::array<TControlLayout, 13> FormMainLayout{{
    {IdEdtTarget, TControlKind::Edit, 168, 160, 313, 22, L""},
    {IdEdtSource, TControlKind::Edit, 167, 108, 313, 22, L"it is a pretty dog"},
    {IdLblSource1, TControlKind::Label, 16, 165, 120, 17, L"Target"},
    {IdLblSource, TControlKind::Label, 15, 112, 120, 17, L"Source"},
    {IdCbbTarget, TControlKind::DropDownList, 167, 58, 305, 22, L""},
    {IdCbbSource, TControlKind::DropDownList, 168, 8, 305, 22, L""},
    {IdLblSource21, TControlKind::Label, 15, 59, 120, 17, L"Target Language"},
    {IdLblSource2, TControlKind::Label, 16, 8, 120, 17, L"Source Language"},
    {IdLblSource3, TControlKind::Label, 16, 208, 120, 17, L"Model File"},
    {IdEdtModel, TControlKind::Edit, 167, 208, 314, 22, L""},
    // The caption of actTranslate, which the button shows.
    {IdBtnTranslate, TControlKind::Button, 232, 290, 80, 22, L"Translate"},
    {IdLbl1, TControlKind::Label, 16, 248, 120, 17, L"Sentence Piece Model"},
    {IdEdtSpmModel, TControlKind::Edit, 168, 248, 312, 22, L""},
}};
