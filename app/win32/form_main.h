#pragma once

#include "form_main_controls.h"
#include "form_main_rules.h"

#include <windows.h>

#include <string>

// The application's only window on Windows: a native Win32 view over
// TFormMainRules with the layout of form_main_layout.h. It reads its controls
// as UTF-16 through the W functions, calls the rules' handler of the same name
// and shows every failure in the error box; the application carries on.
class TFormMain {
public:
    // Creates the window (hidden) with its controls and runs FormCreate.
    explicit TFormMain(HINSTANCE AInstance);
    // Destroys the window if it is still open; the rules close an open model.
    ~TFormMain();
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    HWND Handle() const { return FHandle; }
    HWND Control(TFormMainControl AId) const { return GetDlgItem(FHandle, AId); }

    // Handles the keys that trigger Translate (Return in the source field,
    // Ctrl+Return anywhere in the window); true when AMessage was one of them.
    bool TranslateKey(const MSG& AMessage);

    // Event handlers; each raises TGeneralError on failure.
    void FormCreate();
    void cbbSourceChange();
    void cbbTargetChange();
    void actTranslateUpdate();
    void actTranslateExecute();

private:
    static LRESULT CALLBACK WindowProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam);
    LRESULT HandleMessage(UINT AMessage, WPARAM AWParam, LPARAM ALParam);
    void CreateControls();
    // Places the controls and sizes the window for ADpi, in a font of that size.
    void ApplyDpi(UINT ADpi);
    void OnCommand(int AId, int ANotification);
    // The action's refresh right before its execution, as for a user's press.
    void TranslateActionTriggered();
    void SelectItem(TFormMainControl AList, std::u16string_view AText);

    std::u16string Text(TFormMainControl AId) const;
    void SetText(TFormMainControl AId, const std::u16string& AText);
    std::u16string SelectedText(TFormMainControl AList) const;

    HWND FHandle = nullptr;
    HFONT FFont = nullptr;
    bool FTranslateEnabled = false;
    TFormMainRules FRules;
};
