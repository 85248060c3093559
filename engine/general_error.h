#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// The one error type of the translator: every failure of the window, the
// translator component and the library loader carries its message in it.
class TGeneralError : public std::exception
{
public:
    explicit TGeneralError(const QString& AMessage);

    // Builds the message from AFormat, whose "%s" placeholders take AArgs in order.
    static TGeneralError CreateFmt(const QString& AFormat, const QStringList& AArgs);

    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8Message.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8Message;
};

// Replaces each "%s" of AFormat with the next text of AArgs, in one pass, so a
// text that itself contains "%s" is inserted as it is. Placeholders left over
// when AArgs runs out stay in the result unchanged; surplus texts are ignored.
QString FormatMessageText(const QString& AFormat, const QStringList& AArgs);
