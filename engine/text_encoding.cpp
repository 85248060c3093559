/*
 * Converts between UTF-16 and UTF-8 one code point at a time, and treats malformed input as text
 * to repair, not as an error. ToUtf8 joins surrogate pairs into a code point for AppendUtf8;
 * FromUtf8 checks a sequence byte by byte and passes its code to AppendUtf16. The two Append
 * functions check nothing, so the loops must give them only codes up to U+10FFFF that are not
 * surrogates.
 */
#include "text_encoding.h"

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t AUnit) { return AUnit >= 0xD800 && AUnit <= 0xDBFF; }
bool IsLowSurrogate(char16_t AUnit) { return AUnit >= 0xDC00 && AUnit <= 0xDFFF; }

// The lead byte carries the length and the top bits, each later byte six more: U+20AC takes the
// third branch and gives E2 82 AC.
void AppendUtf8(std::string& AOut, char32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

void AppendUtf16(std::u16string& AOut, char32_t ACode) {
    if (ACode < 0x10000) {
        AOut += static_cast<char16_t>(ACode);
    } else {
        // What remains fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        ACode -= 0x10000;
        AOut += static_cast<char16_t>(0xD800 + (ACode >> 10));
        AOut += static_cast<char16_t>(0xDC00 + (ACode & 0x3FF));
    }
}

bool IsContinuation(unsigned char AByte) { return (AByte & 0xC0) == 0x80; }

}  // namespace

std::string ToUtf8(std::u16string_view AText) {
    std::string result;
    result.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char16_t unit = AText[i];
        if (IsHighSurrogate(unit) && i + 1 < AText.size() && IsLowSurrogate(AText[i + 1])) {
            AppendUtf8(result,
                       0x10000 + ((char32_t(unit) - 0xD800) << 10) + (AText[i + 1] - 0xDC00));
            // The low half is already used; without this step it would be read again as unpaired
            // and add a U+FFFD.
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(result, ReplacementCharacter);
        } else {
            AppendUtf8(result, unit);
        }
    }
    return result;
}

std::u16string FromUtf8(std::string_view AText) {
    std::u16string result;
    result.reserve(AText.size());
    std::size_t i = 0;
    while (i < AText.size()) {
        const auto lead = static_cast<unsigned char>(AText[i]);
        if (lead < 0x80) {
            result += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The length a lead byte announces and the range its second byte must
        // lie in, which excludes overlong forms, surrogates and codes past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // Bytes 0x80..0xC1 and 0xF5..0xFF cannot start a sequence. Only this one byte is consumed,
        // so the next gets a fresh look as a lead.
        if (length == 0) {
            result += static_cast<char16_t>(ReplacementCharacter);
            ++i;
            continue;
        }
        // Strips the length marker: for length 3 the mask is 0x0F, so lead E2 leaves 2.
        char32_t code = lead & (0xFF >> (length + 1));
        std::size_t used = 1;
        bool valid = true;
        for (; used < length; ++used) {
            if (i + used >= AText.size()) {
                valid = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(AText[i + used]);
            const bool in_range = used == 1 ? byte >= low && byte <= high : IsContinuation(byte);
            if (!in_range) {
                valid = false;
                break;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        AppendUtf16(result, valid ? code : ReplacementCharacter);
        // On failure this skips only the bytes accepted so far, and the offending one is read
        // again as a lead: E2 82 41 gives one U+FFFD and then "A". As used starts at 1, the loop
        // always advances.
        i += used;
    }
    return result;
}
