#pragma once

#include <QString>

#include <functional>

// The modal error box that reports every failure to the user.

// The text the box shows for AMessage: a full stop is appended exactly when the
// last character's code is above that of "." (so "…failed!" keeps its "!").
QString ErrorBoxText(const QString& AMessage);

// Shows ErrorBoxText(AMessage) through the current presenter.
void ShowErrorBox(const QString& AMessage);

// How the box is shown; by default a modal box with one OK button. Tests put a
// recorder here so that nothing blocks. Returns the presenter it replaces.
using TErrorBoxPresenter = std::function<void(const QString& AText)>;
TErrorBoxPresenter SetErrorBoxPresenter(TErrorBoxPresenter APresenter);
