#pragma once

// How a window shows that it blocks on the library (the busy cursor). The
// rules show it around activation and translation and take it away on every
// way out, a raised error included, so the error box never sees it.
class TBusyIndicator {
public:
    virtual ~TBusyIndicator() = default;
    virtual void ShowBusy() = 0;
    virtual void ShowIdle() = 0;
};
