/*
 * Runs the main window on plain Win32 controls over the toolkit-free rules. The constructor
 * creates the window, ties its procedure to the object, builds the controls, sizes everything for
 * the monitor and then selects the initial languages. After that, messages arrive through
 * WindowProc, HandleMessage sorts them and OnCommand turns control notifications into handlers,
 * which read the controls, call the rules and show the result. Translation has one entry, shared
 * by the button and the keys, that refreshes the enabled state first. Errors raised by handlers
 * end in the error box.
 */
#include "form_main.h"

#include "busy_indicator.h"
#include "error_box.h"
#include "form_main_layout.h"
#include "language_table.h"
#include "model_files.h"
#include "text_encoding.h"

#include <algorithm>
#include <limits>

namespace {

// Wide characters are UTF-16 on Windows: texts pass between the rules and the
// W functions unchanged.
const wchar_t* Wide(const std::u16string& AText) {
    // The pointer borrows AText's buffer, so it must not outlive that string; a temporary lasts
    // until the end of the call it is passed in, which is enough for a message sent synchronously.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(AText.c_str());
}
std::u16string FromWide(std::wstring_view AText) {
    return std::u16string(reinterpret_cast<const char16_t*>(AText.data()), AText.size());
}

int Scale(int AUnits, UINT ADpi) {
    // MulDiv rounds to the nearest pixel. Layout units are pixels at 96 dpi, so 25 units at 120
    // dpi give 31.25, hence 31.
    return MulDiv(AUnits, static_cast<int>(ADpi), USER_DEFAULT_SCREEN_DPI);
}

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;
// A drop-down list's height includes its open list: room for the eight names.
constexpr int DropDownListHeight = 8 * 18 + 4;

// The window's busy indicator: the wait cursor while the library works. No
// message is handled meanwhile, so nothing sets the cursor back before ShowIdle.
class TWaitCursor : public TBusyIndicator {
public:
    void ShowBusy() override { FPrevious = SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }
    void ShowIdle() override { SetCursor(FPrevious); }

private:
    HCURSOR FPrevious = nullptr;
};

void RegisterFormClass(HINSTANCE AInstance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;  // replaced per window at creation
    window_class.hInstance = AInstance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = FormMainClassName;
    RegisterClassExW(&window_class);
}

}  // namespace

TFormMain::TFormMain(HINSTANCE AInstance) {
    RegisterFormClass(AInstance);
    FHandle = CreateWindowExW(FormExStyle, FormMainClassName, FormMainCaption, FormStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, AInstance, nullptr);
    if (!FHandle) return;
    // The object pointer goes in before the procedure that reads it. Messages sent during
    // CreateWindowExW went to DefWindowProcW, as no object was attached yet.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFormMain::WindowProc));
    CreateControls();
    const UINT dpi = GetDpiForWindow(FHandle);
    ApplyDpi(dpi);
    // Starts as the client area and grows to the outer frame, so left and top can turn negative. A
    // client 600 wide with borders of 8 runs from -8 to 608, and the difference gives 616.
    RECT frame{0, 0, Scale(FormClientWidth, dpi), Scale(FormClientHeight, dpi)};
    AdjustWindowRectExForDpi(&frame, FormStyle, FALSE, FormExStyle, dpi);
    SetWindowPos(FHandle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RunHandler(FHandle, [this] { FormCreate(); });
    // Selections made in code send no CBN_SELCHANGE, so FormCreate leaves the button's state
    // untouched and it is computed here. This also runs when FormCreate has failed.
    RunHandler(FHandle, [this] { actTranslateUpdate(); });
}

TFormMain::~TFormMain() {
    if (FHandle && IsWindow(FHandle)) {
        // Detaching the object first sends the WM_DESTROY of the next call to DefWindowProcW, so
        // no quit message is posted and no handler runs on a form being destroyed. A window the
        // user already closed fails the IsWindow test.
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        DestroyWindow(FHandle);
    }
    if (FFont) DeleteObject(FFont);
}

void TFormMain::CreateControls() {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(FHandle, GWLP_HINSTANCE));
    for (const TControlLayout& control : FormMainLayout) {
        const wchar_t* window_class = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex_style = 0;
        switch (control.Kind) {
            case TControlKind::Edit:
                window_class = L"EDIT";
                style |= WS_TABSTOP | ES_AUTOHSCROLL;
                ex_style = WS_EX_CLIENTEDGE;
                break;
            case TControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
            case TControlKind::DropDownList:
                window_class = L"COMBOBOX";
                style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
                break;
            case TControlKind::Button:
                window_class = L"BUTTON";
                style |= WS_TABSTOP | BS_PUSHBUTTON;
                break;
        }
        // Created with no size, since ApplyDpi places each control later. For a child window the
        // menu argument carries its id, which comes back in WM_COMMAND.
        HWND child = CreateWindowExW(
            ex_style, window_class, control.Text, style, 0, 0, 0, 0, FHandle,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.Id)), instance, nullptr);
        // An edit keeps 32767 characters unless told otherwise and silently
        // refuses the rest; a text and its translation may be of any length.
        if (control.Kind == TControlKind::Edit)
            SendMessageW(child, EM_SETLIMITTEXT, std::numeric_limits<int>::max(), 0);
    }
    // Without CBS_SORT the items stay in table order.
    for (TFormMainControl list : {IdCbbSource, IdCbbTarget})
        for (const TLanguage& language : LanguageTable)
            SendMessageW(Control(list), CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Wide(std::u16string(language.Name))));
    // The names nllb-get-model fetches the files under.
    SetText(IdEdtModel, FromUtf8(nllb::model_files::model_directory_name));
    SetText(IdEdtSpmModel, FromUtf8(nllb::model_files::spm_file_name));
}

// Computes each control's place from its unscaled layout values, not from its current size, so
// repeated changes of scale do not add up rounding errors. Called by the constructor and again on
// WM_DPICHANGED.
void TFormMain::ApplyDpi(UINT ADpi) {
    // The message font of the system, at this monitor's size.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, ADpi))
        font = CreateFontIndirectW(&metrics.lfMessageFont);
    for (const TControlLayout& control : FormMainLayout) {
        HWND child = Control(control.Id);
        if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        int width = Scale(control.Width, ADpi);
        int height = Scale(control.Height, ADpi);
        if (control.Kind == TControlKind::Label) {
            // A fresh DC does not carry the label's font, so that font is selected before
            // measuring. The former object goes back before the DC is released.
            HDC context = GetDC(child);
            const HGDIOBJ previous =
                SelectObject(context, font ? font : GetStockObject(DEFAULT_GUI_FONT));
            SIZE extent{};
            GetTextExtentPoint32W(context, control.Text, lstrlenW(control.Text), &extent);
            SelectObject(context, previous);
            ReleaseDC(child, context);
            // Widens a label whose text needs more room: 120 units at 144 dpi make 180 pixels, and
            // a text of 200 pixels raises that to 200.
            width = std::max(width, static_cast<int>(extent.cx));
        }
        if (control.Kind == TControlKind::DropDownList) {
            // The closed list is as high as the layout says; the height given to
            // the window is that of the open list.
            SendMessageW(child, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, height - 6));
            height += Scale(DropDownListHeight, ADpi);
        }
        MoveWindow(child, Scale(control.Left, ADpi), Scale(control.Top, ADpi), width, height, TRUE);
    }
    if (FFont) DeleteObject(FFont);
    FFont = font;
}

LRESULT CALLBACK TFormMain::WindowProc(HWND AWindow, UINT AMessage, WPARAM AWParam,
                                       LPARAM ALParam) {
    auto* form = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(AWindow, GWLP_USERDATA));
    // No object is attached before the constructor stores it or after the destructor clears it.
    if (!form) return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
    return form->HandleMessage(AMessage, AWParam, ALParam);
}

LRESULT TFormMain::HandleMessage(UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
    switch (AMessage) {
        case WM_COMMAND: OnCommand(LOWORD(AWParam), HIWORD(AWParam)); return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the system suggests the window's
            // new rectangle, and the controls and font follow.
            ApplyDpi(HIWORD(AWParam));
            const auto* suggested = reinterpret_cast<const RECT*>(ALParam);
            SetWindowPos(FHandle, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(FHandle, AMessage, AWParam, ALParam);
    }
}

void TFormMain::OnCommand(int AId, int ANotification) {
    switch (AId) {
        case IdCbbSource:
        case IdCbbTarget:
            if (ANotification == CBN_SELCHANGE) {
                RunHandler(FHandle, [this, AId] {
                    if (AId == IdCbbSource) cbbSourceChange();
                    else cbbTargetChange();
                });
                // A separate run, so the action's state is refreshed even if the change handler
                // raised.
                RunHandler(FHandle, [this] { actTranslateUpdate(); });
            }
            break;
        case IdEdtSource:
            if (ANotification == EN_CHANGE) RunHandler(FHandle, [this] { actTranslateUpdate(); });
            break;
        case IdBtnTranslate:
            if (ANotification == BN_CLICKED) TranslateActionTriggered();
            break;
        default: break;
    }
}

// Returns true when the key is consumed, which it is even while the action is disabled. Keypad
// Enter sends VK_RETURN too, so it needs no case of its own.
bool TFormMain::TranslateKey(const MSG& AMessage) {
    if (AMessage.message != WM_KEYDOWN || AMessage.wParam != VK_RETURN) return false;
    if (AMessage.hwnd != FHandle && !IsChild(FHandle, AMessage.hwnd)) return false;
    const bool control_held = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // The source field holds a single line: Return has no line break to insert.
    if (!control_held && AMessage.hwnd != Control(IdEdtSource)) return false;
    TranslateActionTriggered();
    return true;
}

void TFormMain::TranslateActionTriggered() {
    // One guard covers both steps: if the refresh raises, execution is skipped.
    RunHandler(FHandle, [this] {
        // The state is refreshed once more right before execution.
        actTranslateUpdate();
        if (FTranslateEnabled) actTranslateExecute();
    });
}

void TFormMain::FormCreate() {
    // Fills the language table first, as the selections below look their names up in it.
    FRules.FormCreate();
    SelectItem(IdCbbSource, TFormMainRules::InitialSourceName);
    SelectItem(IdCbbTarget, TFormMainRules::InitialTargetName);
}

void TFormMain::SelectItem(TFormMainControl AList, std::u16string_view AText) {
    HWND list = Control(AList);
    const std::u16string text(AText);
    // A start of -1 searches from the first item. A missing text gives CB_ERR, which equals the
    // answer for no selection, so a list with nothing selected is left as it is and no handler
    // runs.
    const LRESULT index = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(Wide(text)));
    if (index == SendMessageW(list, CB_GETCURSEL, 0, 0)) return;
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // A list tells its window only of the user's choices; a change made here
    // runs the change handler all the same.
    if (AList == IdCbbSource) cbbSourceChange();
    else cbbTargetChange();
}

void TFormMain::cbbSourceChange() { FRules.cbbSourceChange(SelectedText(IdCbbSource)); }

void TFormMain::cbbTargetChange() { FRules.cbbTargetChange(SelectedText(IdCbbTarget)); }

void TFormMain::actTranslateUpdate() {
    // The flag is kept besides the button's state because the keys reach the action without the
    // button.
    FTranslateEnabled = TFormMainRules::TranslateEnabled(
        Text(IdEdtSource), SelectedText(IdCbbSource), SelectedText(IdCbbTarget));
    EnableWindow(Control(IdBtnTranslate), FTranslateEnabled);
}

void TFormMain::actTranslateExecute() {
    TWaitCursor busy;
    // When the rules raise, the target field keeps its former text; an indicator already shown is
    // taken away before the error box opens.
    const std::u16string translation =
        FRules.actTranslateExecute(Text(IdEdtModel), Text(IdEdtSpmModel), Text(IdEdtSource), busy);
    SetText(IdEdtTarget, translation);
    // The translation is shown from its beginning.
    SendMessageW(Control(IdEdtTarget), EM_SETSEL, 0, 0);
    SendMessageW(Control(IdEdtTarget), EM_SCROLLCARET, 0, 0);
}

std::u16string TFormMain::Text(TFormMainControl AId) const {
    HWND control = Control(AId);
    // The length leaves out the terminator, which GetWindowTextW also writes, hence one more. For
    // Hola that is 5 characters, cut back to the 4 it reports copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return FromWide(text);
}

void TFormMain::SetText(TFormMainControl AId, const std::u16string& AText) {
    SetWindowTextW(Control(AId), Wide(AText));
}

std::u16string TFormMain::SelectedText(TFormMainControl AList) const {
    HWND list = Control(AList);
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // An empty result for no selection is what keeps TranslateEnabled false.
    if (index == CB_ERR) return {};
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return FromWide(text);
}
