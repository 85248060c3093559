/*
 * Formats a message and hands it to a replaceable presenter, a modal box unless another was set.
 */
#include "error_box.h"

#include "error_text.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace {

void ShowModalErrorBox(const QString& AText)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), AText,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

TErrorBoxPresenter& CurrentPresenter()
{
    // Built on first use, so it holds the modal box before either caller reads or replaces it.
    static TErrorBoxPresenter presenter = ShowModalErrorBox;
    return presenter;
}

} // namespace

void ShowErrorBox(const QString& AMessage)
{
    CurrentPresenter()(QString::fromStdU16String(ErrorBoxText(AMessage.toStdU16String())));
}

TErrorBoxPresenter SetErrorBoxPresenter(TErrorBoxPresenter APresenter)
{
    return std::exchange(CurrentPresenter(), std::move(APresenter));
}
