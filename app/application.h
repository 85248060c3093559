#pragma once

#include <QApplication>

#include <functional>

// The application object. Its one error handler reports every error that
// escapes an event handler in the error box; the application carries on.
class TApplication : public QApplication
{
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* AReceiver, QEvent* AEvent) override;
};

// Reports the exception being handled in the error box. Call only from a catch block.
void HandleCurrentException();

// Runs AHandler and reports whatever it raises, so that no exception crosses
// the toolkit's own frames (which are not built to be unwound).
void RunHandler(const std::function<void()>& AHandler);
