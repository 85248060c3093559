#pragma once

#include <QApplication>
#include <QCursor>

// Shows the busy cursor while the window blocks on the library, and restores
// it on every way out of the scope, a raised error included.
class TBusyCursor
{
public:
    TBusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
