#pragma once

#include <string>

// What the error box of either window shows for a failure.

// The text the box shows for AMessage: a full stop is appended exactly when the
// last character's code is above that of "." (so "…failed!" keeps its "!").
std::u16string ErrorBoxText(const std::u16string& AMessage);

// The message of the exception being handled: a TGeneralError's own, a
// standard exception's what() read as UTF-8, "Unknown error" for anything
// else. Call only from a catch block.
std::u16string CurrentExceptionMessage();
