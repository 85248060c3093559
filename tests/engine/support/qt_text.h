#pragma once

// The engine speaks std::u16string; the tests write their tables in QString.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

inline std::u16string U(const QString& AText) { return AText.toStdU16String(); }
inline QString Q(const std::u16string& AText) { return QString::fromStdU16String(AText); }

inline std::vector<std::u16string> U(const QStringList& ATexts) {
    std::vector<std::u16string> result;
    for (const QString& text : ATexts) result.push_back(U(text));
    return result;
}
