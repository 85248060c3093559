#include "text_trim.h"

namespace {
bool IsTrimmed(QChar AChar) { return AChar.unicode() <= 32; }
}

QString TrimText(const QString& AText)
{
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && IsTrimmed(AText[first]))
        ++first;
    while (last > first && IsTrimmed(AText[last - 1]))
        --last;
    return AText.mid(first, last - first);
}
