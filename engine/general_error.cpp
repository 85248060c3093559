#include "general_error.h"

TGeneralError::TGeneralError(const QString& AMessage)
    : FMessage(AMessage), FUtf8Message(AMessage.toUtf8())
{
}

TGeneralError TGeneralError::CreateFmt(const QString& AFormat, const QStringList& AArgs)
{
    return TGeneralError(FormatMessageText(AFormat, AArgs));
}

QString FormatMessageText(const QString& AFormat, const QStringList& AArgs)
{
    static const QString Placeholder = QStringLiteral("%s");
    QString result;
    qsizetype next_arg = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = AFormat.indexOf(Placeholder, from);
        if (at < 0 || next_arg >= AArgs.size())
            break;
        result += QStringView(AFormat).mid(from, at - from);
        result += AArgs[next_arg++];
        from = at + Placeholder.size();
    }
    result += QStringView(AFormat).mid(from);
    return result;
}
