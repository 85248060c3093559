#include "program.h"

#include "CMain.h"
#include "application.h"
#include "library_location.h"
#include "nllb.h"

int RunProgram(int& argc, char** argv)
{
    TApplication application(argc, argv);
    nllb::LibraryDirectory = TranslatorLibraryDirectory().toStdU16String();
    int exit_code = 0;
    {
        // The window, and the translator it owns, close the model while the
        // library is still loaded; only then is the loader shut down.
        TFormMain form_main;
        form_main.show();
        exit_code = application.exec();
    }
    nllb::FinalizeLoader();
    return exit_code;
}
