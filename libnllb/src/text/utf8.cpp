/*
 * Decodes, checks and repairs UTF-8, all but the prefix cut on top of one strict decoder.
 * decode_utf8 reports a bad sequence as length 0, so each loop over a text tests for 0 before it
 * advances and then either fails or steps one byte on; without that step it would never end.
 * replace_invalid_utf8 and offsets_before_replacement must walk a text in the same steps, or the
 * offsets no longer fit the repaired text.
 */
#include "text/utf8.h"

namespace nllb {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};

    // The second byte's range is narrowed for the leads whose full range would
    // reach overlong forms (E0, F0), surrogates (ED) or values past U+10FFFF
    // (F4); C0, C1 and F5..FF start nothing.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return {};
    }
    // Must come before byte(1) is read. pos is below text.size() here, so the subtraction cannot
    // wrap.
    if (text.size() - pos < length) return {};
    if (byte(1) < second_min || byte(1) > second_max) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return {};
        // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = decode_utf8(text, pos).length;
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = decode_utf8(text, pos).length;
        if (length == 0) {
            clean += replacement_character;
            // Stepping a single byte keeps a good character behind a broken lead: E2 82 41 becomes
            // two replacements and "A".
            ++pos;
        } else {
            clean.append(text.substr(pos, length));
            pos += length;
        }
    }
    return clean;
}

std::vector<std::size_t> offsets_before_replacement(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = decode_utf8(text, pos).length;
        if (length == 0) {
            // For the bytes 61 FF 62 the offsets are 0, 1 1 1, 2 and the end, 3.
            offsets.insert(offsets.end(), replacement_character.size(), pos);
            ++pos;
        } else {
            for (std::size_t k = 0; k < length; ++k) offsets.push_back(pos + k);
            pos += length;
        }
    }
    offsets.push_back(text.size());
    return offsets;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    // text[end] is the first byte left out, and exists because the text is longer than max_bytes.
    std::size_t end = max_bytes;
    // Back off over continuation bytes so the cut lands on a character start.
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return end;
}

}  // namespace nllb
