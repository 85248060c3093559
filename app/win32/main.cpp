// The window program on Windows: the loader's fallback directory, the window
// until it closes, then the loader's shutdown after the window (and the
// translator its rules own) is gone.
#include "form_main.h"
#include "nllb.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE AInstance, HINSTANCE, PWSTR, int AShowCommand) {
    nllb::LibraryDirectory = u"../../../../Bin/Win64/";
    int exit_code = 0;
    {
        TFormMain form_main(AInstance);
        if (!form_main.Handle()) return 1;
        ShowWindow(form_main.Handle(), AShowCommand);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (form_main.TranslateKey(message)) continue;
            // Tab and Shift+Tab move through the controls in their tab order.
            if (IsDialogMessageW(form_main.Handle(), &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        exit_code = static_cast<int>(message.wParam);
    }
    nllb::FinalizeLoader();
    return exit_code;
}
