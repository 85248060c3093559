/*
 * Catches exceptions at event delivery and at handler calls, and shows their message in the error
 * box.
 */
#include "application.h"

#include "error_box.h"
#include "error_text.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        HandleCurrentException();
        // The event counts as not handled once its receiver has raised.
        return false;
    }
}

void HandleCurrentException()
{
    ShowErrorBox(QString::fromStdU16String(CurrentExceptionMessage()));
}

void RunHandler(const std::function<void()>& AHandler)
{
    try {
        AHandler();
    } catch (...) {
        HandleCurrentException();
    }
}
