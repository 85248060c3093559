#pragma once

#include <QString>

// Removes every leading and trailing character whose code is 32 or less (space
// and control characters). Unlike QString::trimmed it leaves other Unicode
// spaces such as U+00A0 in place and does remove control characters.
QString TrimText(const QString& AText);
