#pragma once

#include <QString>

#include <functional>

// The modal error box that reports every failure to the user.

// Shows the text of rules/error_text.h for AMessage through the current presenter.
void ShowErrorBox(const QString& AMessage);

// How the box is shown; by default a modal box with one OK button. Tests put a
// recorder here so that nothing blocks. Returns the presenter it replaces.
using TErrorBoxPresenter = std::function<void(const QString& AText)>;
TErrorBoxPresenter SetErrorBoxPresenter(TErrorBoxPresenter APresenter);
