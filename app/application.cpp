#include "application.h"

#include "error_box.h"
#include "general_error.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

void HandleCurrentException()
{
    try {
        throw;
    } catch (const TGeneralError& error) {
        ShowErrorBox(error.Message());
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

void RunHandler(const std::function<void()>& AHandler)
{
    try {
        AHandler();
    } catch (...) {
        HandleCurrentException();
    }
}
