#include "error_box.h"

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
    static TErrorBoxPresenter presenter = ShowModalErrorBox;
    return presenter;
}

} // namespace

QString ErrorBoxText(const QString& AMessage)
{
    if (!AMessage.isEmpty() && AMessage.back() > QLatin1Char('.'))
        return AMessage + QLatin1Char('.');
    return AMessage;
}

void ShowErrorBox(const QString& AMessage)
{
    CurrentPresenter()(ErrorBoxText(AMessage));
}

TErrorBoxPresenter SetErrorBoxPresenter(TErrorBoxPresenter APresenter)
{
    return std::exchange(CurrentPresenter(), std::move(APresenter));
}
