#pragma once

#include "busy_indicator.h"

#include <QApplication>
#include <QCursor>

// The Qt window's busy indicator: the application's wait cursor.
class TBusyCursor : public TBusyIndicator {
public:
    void ShowBusy() override { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    void ShowIdle() override { QApplication::restoreOverrideCursor(); }
};
