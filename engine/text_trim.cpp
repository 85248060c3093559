/*
 * Narrows the text from both ends with two indices, which meet when everything is trimmed, giving
 * an empty string.
 */
#include "text_trim.h"

namespace {
bool IsTrimmed(char16_t AChar) { return AChar <= 32; }
}

std::u16string TrimText(std::u16string_view AText) {
    std::size_t first = 0;
    std::size_t last = AText.size();
    while (first < last && IsTrimmed(AText[first]))
        ++first;
    while (last > first && IsTrimmed(AText[last - 1]))
        --last;
    return std::u16string(AText.substr(first, last - first));
}
