// The Win32 window as a user meets it, driven from this separate program the
// way a user would: it lays out copies of the program in fresh folders, starts
// it, finds its window, reads the controls, presses Translate and reads the
// answer (the target field or the error box), then closes the window.
//
//     tst_window.exe PROGRAM LIBRARY PLANTED_LIBRARY TINY_MODEL_DIR
//
// PROGRAM is nllb-translator.exe, LIBRARY our nllb.dll, PLANTED_LIBRARY a
// working stand-in that must never be loaded, TINY_MODEL_DIR the tiny test
// model's folder (model-int8 and spm.model).
#include "form_main_controls.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Starts the real program in four folder layouts and operates its window through messages sent
// between processes. wmain builds each layout under one temporary root, and a TRunningWindow then
// starts the program, finds its main window and is asked to press Translate or to close.
// PressTranslate returns the error box's message, or an empty string once the target field has
// text, and the scenes compare this with what the layout should lead to. A failed check is counted
// and the run goes on; a scene whose window did not open skips its remaining steps. The root
// folder is removed after the last program has been dealt with.
int Failures = 0;

void Check(bool ACondition, const std::wstring& AWhat) {
    if (!ACondition) {
        ++Failures;
        std::fwprintf(stderr, L"FAIL: %ls\n", AWhat.c_str());
    }
}

std::wstring Join(const std::wstring& AFolder, const std::wstring& AName) {
    return AFolder + L"\\" + AName;
}

// Creates one level only, so the parent must exist. The result is ignored; a folder that could not
// be made shows up when a file is copied into it.
void MakeFolder(const std::wstring& APath) { CreateDirectoryW(APath.c_str(), nullptr); }

void CopyInto(const std::wstring& AFile, const std::wstring& ATarget) {
    Check(CopyFileW(AFile.c_str(), ATarget.c_str(), FALSE) != 0,
          L"copy " + AFile + L" to " + ATarget);
}

// Copies the files directly inside AFrom. Subfolders are skipped, and so are the entries "." and
// "..", which carry the directory attribute too.
void CopyFolder(const std::wstring& AFrom, const std::wstring& ATo) {
    MakeFolder(ATo);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Join(AFrom, L"*").c_str(), &found);
    Check(search != INVALID_HANDLE_VALUE, L"list " + AFrom);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            CopyInto(Join(AFrom, found.cFileName), Join(ATo, found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::wstring ControlText(HWND AControl) {
    wchar_t buffer[4096] = {};
    DWORD_PTR copied = 0;
    // The control belongs to another process, where GetWindowTextW cannot read a control's text;
    // for WM_GETTEXT the system carries the buffer across. The timeout keeps a hung program from
    // blocking the test for good. copied starts at 0, so a failed send gives an empty text.
    SendMessageTimeoutW(AControl, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL,
                        30000, &copied);
    return std::wstring(buffer, copied);
}

void SetControlText(HWND AControl, const std::wstring& AText) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(AControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(AText.c_str()),
                        SMTO_NORMAL, 30000, &result);
}

std::wstring ClassOf(HWND AWindow) {
    wchar_t name[256] = {};
    GetClassNameW(AWindow, name, 256);
    return name;
}

// Carries the search terms into the EnumWindows callback and the result back out, through its
// single LPARAM.
struct TSearch {
    DWORD ProcessId;
    std::wstring ClassName;
    HWND Found;
};

BOOL CALLBACK MatchWindow(HWND AWindow, LPARAM AParameter) {
    auto* search = reinterpret_cast<TSearch*>(AParameter);
    DWORD process = 0;
    GetWindowThreadProcessId(AWindow, &process);
    // Asks for the process as well as the class, since other programs may show windows of the same
    // class, dialog boxes above all. Returning FALSE below ends the enumeration at the first
    // match.
    if (process == search->ProcessId && IsWindowVisible(AWindow) &&
        ClassOf(AWindow) == search->ClassName) {
        search->Found = AWindow;
        return FALSE;
    }
    return TRUE;
}

// The process's visible top-level window of AClassName, waiting up to ATimeout ms.
HWND WaitForWindow(DWORD AProcessId, const std::wstring& AClassName, DWORD ATimeout) {
    // Looks at least once, even with a timeout of 0, which the callers use to ask whether a window
    // is there now. With 100 it looks three times, at 0, 50 and 100. A pass that finds nothing
    // sleeps 50 ms.
    for (DWORD waited = 0; waited <= ATimeout; waited += 50) {
        TSearch search{AProcessId, AClassName, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.Found) return search.Found;
        Sleep(50);
    }
    return nullptr;
}

// The error box's message: the longest text among its static controls.
std::wstring ErrorBoxMessage(HWND ABox) {
    std::wstring message;
    for (HWND child = GetWindow(ABox, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // Only static controls count, so the caption of the OK button cannot be taken for the
        // message. An icon's static control has little or no text and loses to the longer one.
        const std::wstring text = ClassOf(child) == L"Static" ? ControlText(child) : std::wstring();
        if (text.size() > message.size()) message = text;
    }
    return message;
}

// Owns one started program and its two handles, from the constructor to the destructor. Pass it by
// reference: a copy would close the same handles again. A failed start or a window that does not
// appear is recorded as a failure and leaves Form null, which callers must test before using the
// window.
class TRunningWindow {
public:
    TRunningWindow(const std::wstring& AProgram, const std::wstring& AWorkFolder) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // The quotes keep a path with spaces together as the program's first argument; the test's
        // folders do have spaces. The string is not const because CreateProcessW may write to the
        // command line buffer.
        std::wstring command = L"\"" + AProgram + L"\"";
        // AWorkFolder becomes the program's current directory, separate from the folder its
        // executable lies in. The scenes with a planted library depend on that difference.
        Check(CreateProcessW(AProgram.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             AWorkFolder.c_str(), &startup, &FProcess) != 0,
              L"start " + AProgram);
        if (FProcess.hProcess) Form = WaitForWindow(FProcess.dwProcessId, FormMainClassName, 30000);
        Check(Form != nullptr, L"the window opens");
    }
    ~TRunningWindow() {
        if (!FProcess.hProcess) return;
        // A program that is still running, for example after a failed check, is ended by force so
        // that it does not outlive the test.
        if (WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(FProcess.hProcess, 99);
        CloseHandle(FProcess.hThread);
        CloseHandle(FProcess.hProcess);
    }

    HWND Control(TFormMainControl AId) const { return GetDlgItem(Form, AId); }

    // Presses Translate and waits for what the user sees next: the error box's
    // message, or empty once the target field shows a text.
    std::wstring PressTranslate() {
        // Posted, not sent: the click may open a modal error box, and a sent message would not
        // return until that box is closed. The target field must be empty before the call, since
        // text already in it would be taken for the answer.
        PostMessageW(Control(IdBtnTranslate), BM_CLICK, 0, 0);
        for (int waited = 0; waited < 60000; waited += 50) {
            // #32770 is the system's window class for dialog boxes, message boxes included. The
            // box is looked for before the target field is read, so an error wins over any text in
            // the field.
            if (HWND box = WaitForWindow(FProcess.dwProcessId, L"#32770", 0)) {
                wchar_t caption[64] = {};
                GetWindowTextW(box, caption, 64);
                Check(std::wstring(caption) == ErrorBoxCaption, L"the error box's caption");
                const std::wstring message = ErrorBoxMessage(box);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                // The box has to be gone before returning, or the next PressTranslate could find
                // it again and report the old message.
                Check(WaitForBoxToClose(), L"OK closes the error box");
                return message;
            }
            if (!ControlText(Control(IdEdtTarget)).empty()) return {};
            Sleep(50);
        }
        Check(false, L"Translate answers within a minute");
        return {};
    }

    // Closes the window as its close button does; true when the program then
    // ends by itself with exit code 0.
    bool Close() {
        PostMessageW(Form, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(FProcess.hProcess, 30000) != WAIT_OBJECT_0) return false;
        // Starts at 1, so a failed query is not mistaken for a normal end.
        DWORD exit_code = 1;
        GetExitCodeProcess(FProcess.hProcess, &exit_code);
        return exit_code == 0;
    }

    HWND Form = nullptr;

private:
    bool WaitForBoxToClose() {
        for (int waited = 0; waited < 10000; waited += 50) {
            if (!WaitForWindow(FProcess.dwProcessId, L"#32770", 0)) return true;
            Sleep(50);
        }
        return false;
    }

    // Zeroed at first: a null hProcess means the program never started, and the constructor and
    // the destructor both test it.
    PROCESS_INFORMATION FProcess{};
};

// A control's expected place in client coordinates, in units at 96 DPI.
struct TPlace {
    TFormMainControl Id;
    int Left, Top, Width, Height;
};

// The window as it opens: caption, client area, the layout's places, the
// first texts, the tab order, and the manifest's DPI awareness.
void CheckTheWindowAsItOpens(TRunningWindow& AWindow, const std::wstring& AProgram) {
    HWND form = AWindow.Form;
    wchar_t caption[64] = {};
    GetWindowTextW(form, caption, 64);
    Check(std::wstring(caption) == L"Form2", L"caption Form2");

    const UINT dpi = GetDpiForWindow(form);
    // Converts layout units to pixels at the window's DPI. At 144 DPI the width 592 becomes 592 *
    // 144 / 96 = 888 and the height 344 becomes 516.
    const auto scale = [dpi](int AUnits) { return MulDiv(AUnits, static_cast<int>(dpi), 96); };
    RECT client{};
    GetClientRect(form, &client);
    Check(client.right == scale(592) && client.bottom == scale(344),
          L"client area 592 x 344 at 96 DPI, got " + std::to_wstring(client.right) + L" x " +
              std::to_wstring(client.bottom) + L" at " + std::to_wstring(dpi));
    const TPlace places[] = {
        {IdEdtSource, 167, 108, 313, 22},   {IdEdtTarget, 168, 160, 313, 22},
        {IdEdtModel, 167, 208, 314, 22},    {IdEdtSpmModel, 168, 248, 312, 22},
        {IdBtnTranslate, 232, 290, 80, 22},
    };
    for (const TPlace& place : places) {
        RECT rect{};
        GetWindowRect(AWindow.Control(place.Id), &rect);
        // GetWindowRect gives screen coordinates. The rectangle is mapped as two points into the
        // form's client area, where the layout's places are defined.
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
        Check(rect.left == scale(place.Left) && rect.top == scale(place.Top) &&
                  rect.right - rect.left == scale(place.Width) &&
                  rect.bottom - rect.top == scale(place.Height),
              L"place of control " + std::to_wstring(place.Id));
    }

    Check(ControlText(AWindow.Control(IdEdtSource)) == L"it is a pretty dog",
          L"source text, got: " + ControlText(AWindow.Control(IdEdtSource)));
    Check(ControlText(AWindow.Control(IdEdtTarget)).empty(), L"target empty");
    Check(ControlText(AWindow.Control(IdCbbSource)) == L"English", L"source language English");
    Check(ControlText(AWindow.Control(IdCbbTarget)) == L"Chinese", L"target language Chinese");
    Check(ControlText(AWindow.Control(IdEdtModel)) == L"nllb-200-distilled-600M-int8",
          L"model path");
    Check(ControlText(AWindow.Control(IdEdtSpmModel)) == L"flores200_sacrebleu_tokenizer_spm.model",
          L"spm path");
    Check(ControlText(AWindow.Control(IdBtnTranslate)) == L"Translate", L"button caption");
    Check(IsWindowEnabled(AWindow.Control(IdBtnTranslate)) != 0, L"button enabled");

    // Each entry is followed by the control that Tab should reach next. The first control is
    // repeated at the end to close the ring, so eight entries give seven steps.
    const TFormMainControl tab_order[] = {IdEdtTarget, IdEdtSource,    IdCbbTarget,   IdCbbSource,
                                          IdEdtModel,  IdBtnTranslate, IdEdtSpmModel, IdEdtTarget};
    for (std::size_t i = 0; i + 1 < std::size(tab_order); ++i)
        Check(GetNextDlgTabItem(form, AWindow.Control(tab_order[i]), FALSE) ==
                  AWindow.Control(tab_order[i + 1]),
              L"Tab from control " + std::to_wstring(tab_order[i]));

    // Maps the executable only to read its resources; none of its code runs.
    HMODULE image = LoadLibraryExW(AProgram.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC resource =
        image ? FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    const char* manifest =
        resource ? static_cast<const char*>(LockResource(LoadResource(image, resource))) : nullptr;
    // The resource is not zero-terminated, so its length comes from SizeofResource. Each lookup
    // above passes a null on, and a null manifest fails this check.
    Check(
        manifest && std::string(manifest, SizeofResource(image, resource)).find(">PerMonitorV2") !=
                        std::string::npos,
        L"the manifest declares PerMonitorV2");
    // Comes last because the manifest pointer refers to memory of the mapped image.
    if (image) FreeLibrary(image);
}

std::wstring Argument(wchar_t** AArguments, int AIndex) { return AArguments[AIndex]; }

void RemoveFolder(const std::wstring& AFolder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Join(AFolder, L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder without end or climb
            // into its parent. In a do-while loop, continue still evaluates the condition, so the
            // next entry is fetched.
            if (name == L"." || name == L"..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolder(Join(AFolder, name));
            else DeleteFileW(Join(AFolder, name).c_str());
        } while (FindNextFileW(search, &found));
        // The search handle is closed first, because an open one can keep the folder from being
        // removed. RemoveDirectoryW removes only an empty folder, which is why the contents go
        // before it.
        FindClose(search);
    }
    RemoveDirectoryW(AFolder.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fwprintf(stderr,
                      L"usage: tst_window PROGRAM LIBRARY PLANTED_LIBRARY TINY_MODEL_DIR\n");
        return 2;
    }
    const std::wstring program = Argument(argv, 1);
    const std::wstring library = Argument(argv, 2);
    const std::wstring planted = Argument(argv, 3);
    const std::wstring tiny_model = Argument(argv, 4);
    // The tiny model's answer to the window's first text, English to Chinese:
    // eight U+1F642, each a surrogate pair in UTF-16.
    std::wstring expected;
    for (int i = 0; i < 8; ++i) expected += L"\U0001F642";

    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    // A folder name outside ASCII, as users' folders often are.
    const std::wstring root =
        Join(temporary, L"nllb window Zo\u00eb \u043c\u043e\u0434\u0435\u043b\u0438 " +
                            std::to_wstring(GetCurrentProcessId()));
    // The process id in the name keeps two runs at the same time out of each other's folders.
    MakeFolder(root);
    // Gives each scene its own copy of the program. Without the library, the folder holds the
    // executable alone.
    const auto program_folder = [&](const std::wstring& AName, bool AWithLibrary) {
        const std::wstring folder = Join(root, AName);
        MakeFolder(folder);
        CopyInto(program, Join(folder, L"nllb-translator.exe"));
        if (AWithLibrary) CopyInto(library, Join(folder, L"nllb.dll"));
        return folder;
    };
    // Uses the names that the window's two path fields show at start. Both are relative, so the
    // default texts find the model when the program is started from AFolder.
    const auto put_model = [&](const std::wstring& AFolder) {
        CopyFolder(Join(tiny_model, L"model-int8"), Join(AFolder, L"nllb-200-distilled-600M-int8"));
        CopyInto(Join(tiny_model, L"spm.model"),
                 Join(AFolder, L"flores200_sacrebleu_tokenizer_spm.model"));
    };

    {
        // Started from an empty folder: the model is missing, and the box says
        // where to download it.
        const std::wstring folder = program_folder(L"no model", true);
        // Lies inside the program's folder but holds neither model nor library, so whatever is
        // found from here cannot come from the current directory.
        const std::wstring work = Join(folder, L"work");
        MakeFolder(work);
        const std::wstring copy = Join(folder, L"nllb-translator.exe");
        TRunningWindow window(copy, work);
        if (window.Form) {
            CheckTheWindowAsItOpens(window, copy);
            const std::wstring message = window.PressTranslate();
            const std::wstring ending =
                L"/CTranslate2/nllb/nllb-200_600M_int8_ct2.zip and extract the folder "
                L"to current app folder.";
            // The start and the end of the message are compared, and the part between them is left
            // open. The size test has to come before the subtraction, which would wrap around for
            // a message shorter than the ending.
            Check(message.rfind(L"no translate model exists, please download it from ", 0) == 0 &&
                      message.size() > ending.size() &&
                      message.compare(message.size() - ending.size(), ending.size(), ending) == 0,
                  L"the missing model's message, got: " + message);
            // The second press below depends on this too, since PressTranslate takes any text in
            // the target field for an answer.
            Check(ControlText(window.Control(IdEdtTarget)).empty(),
                  L"the target field keeps its text");

            // Named by full paths, the model opens, and the library beside the
            // program is found although the program was started elsewhere.
            const std::wstring models = Join(root, L"models");
            // This folder is neither the program's nor its current directory, so only the full
            // paths set below can lead to it.
            MakeFolder(models);
            put_model(models);
            SetControlText(window.Control(IdEdtModel),
                           Join(models, L"nllb-200-distilled-600M-int8"));
            SetControlText(window.Control(IdEdtSpmModel),
                           Join(models, L"flores200_sacrebleu_tokenizer_spm.model"));
            // The same window is used again: a failed attempt must not stop a later one from
            // working.
            const std::wstring second = window.PressTranslate();
            Check(second.empty(), L"no error box, got: " + second);
            Check(ControlText(window.Control(IdEdtTarget)) == expected,
                  L"the tiny model's translation");
            Check(window.Close(), L"the program ends when its window closes");
        }
    }
    {
        // The model beside the program: the default text is translated.
        const std::wstring folder = program_folder(L"with model", true);
        // Here the program's folder is also its current directory, so the relative default paths
        // lead to the model.
        put_model(folder);
        TRunningWindow window(Join(folder, L"nllb-translator.exe"), folder);
        if (window.Form) {
            const std::wstring message = window.PressTranslate();
            Check(message.empty(), L"no error box, got: " + message);
            Check(ControlText(window.Control(IdEdtTarget)) == expected,
                  L"the tiny model's translation");
            Check(window.Close(), L"the program ends after a translation");
        }
    }
    {
        // A working nllb.dll in the folder the program is started from does
        // not load in place of the program's own.
        const std::wstring folder = program_folder(L"planted beside", true);
        const std::wstring work = Join(folder, L"work");
        MakeFolder(work);
        // The model goes into the folder the program is started from, where the default relative
        // paths look for it.
        put_model(work);
        CopyInto(planted, Join(work, L"nllb.dll"));
        TRunningWindow window(Join(folder, L"nllb-translator.exe"), work);
        if (window.Form) {
            const std::wstring message = window.PressTranslate();
            Check(message.empty(), L"no error box, got: " + message);
            // The planted library would have answered "planted", so this text shows which of the
            // two was loaded.
            Check(ControlText(window.Control(IdEdtTarget)) == expected,
                  L"the program's own library translated");
            Check(window.Close(), L"the program ends");
        }
    }
    {
        // Nor when the program has none: the loader then names its fallback
        // path and the system's reason.
        const std::wstring folder = program_folder(L"planted only", false);
        const std::wstring work = Join(folder, L"work");
        MakeFolder(work);
        // The model has to be present, or the missing model's message would come before the
        // library is tried.
        put_model(work);
        CopyInto(planted, Join(work, L"nllb.dll"));
        TRunningWindow window(Join(folder, L"nllb-translator.exe"), work);
        if (window.Form) {
            const std::wstring prefix = L"Can not load ../../../../Bin/Win64/nllb.dll ";
            const std::wstring message = window.PressTranslate();
            // More than two characters must follow the prefix, so a line break alone does not pass
            // for the system's reason. The wording itself is not compared, since it depends on the
            // system's language.
            Check(message.rfind(prefix, 0) == 0 && message.size() > prefix.size() + 2,
                  L"the loader's message with the system's text, got: " + message);
            Check(ControlText(window.Control(IdEdtTarget)).empty(), L"nothing translated");
            Check(window.Close(), L"the program ends");
        }
    }

    // Each TRunningWindow has been destroyed at the end of its block by now. This matters because
    // Windows does not delete the executable of a running program.
    RemoveFolder(root);
    std::fwprintf(stderr, Failures ? L"%d check(s) failed\n" : L"all checks passed\n", Failures);
    return Failures ? 1 : 0;
}
