#pragma once

// What a test sees of an engine call that is expected to fail.

#include "general_error.h"
#include "qt_text.h"

#include <QString>

// The message of the TGeneralError AAction raises, or "no error".
template <typename TAction>
QString RaisedMessage(TAction AAction)
{
    try {
        AAction();
    } catch (const TGeneralError& error) {
        return Q(error.Message());
    }
    return QStringLiteral("no error");
}
