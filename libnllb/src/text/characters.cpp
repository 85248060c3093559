/*
 * Reads UTF-8 text one code point at a time, forwards or backwards from a byte position, and sorts
 * code points into character classes. Malformed input does not fail: a bad byte comes back as
 * U+FFFD with length 1, so a loop that adds the length keeps moving. A position with nothing to
 * read gives value 0, which belongs to none of the classes, so a result can be classified without
 * checking its length first.
 */
#include "text/characters.h"

#include "text/utf8.h"

namespace nllb::text {
namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    const Utf8Char c = decode_utf8(text, pos);
    if (c.length == 0) return {U'\uFFFD', 1};
    return {c.value, c.length};
}

// Steps back to a candidate lead byte, then decodes forwards to confirm it. For "a€" (61 E2 82 AC)
// and pos 4 the start moves from 3 to 1, and 1 + 3 == 4 confirms the three-byte character.
CodePoint code_point_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) return {};
    std::size_t start = pos - 1;
    // Step back over at most three continuation bytes to the lead byte.
    while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    const CodePoint found = code_point_at(text, start);
    // A sequence that ends elsewhere than at pos means the last byte is stray: in 61 80 with pos 2
    // the walk reaches 'a', 0 + 1 is not 2, and just the byte 80 is reported, as U+FFFD.
    if (start + found.length == pos) return found;
    return {U'\uFFFD', 1};
}

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

bool is_white_space(char32_t c) {
    return c == U' ' || c == U'\t' || is_line_break(c) || c == U'\u00A0' || c == U'\u1680' ||
           in(c, U'\u2000', U'\u200A') || c == U'\u202F' || c == U'\u205F' || c == U'\u3000';
}

bool is_full_width_sentence_end(char32_t c) {
    return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';  // 。！？
}

bool is_sentence_end(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || is_full_width_sentence_end(c);
}

// The straight quotes " and ' are both in this set and in the opening one, so a caller has to tell
// their role from their position.
bool is_closing_mark(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U')': case U']': case U'}':
        case U'\u00BB': case U'\u2019': case U'\u201D': case U'\u203A':  // » ’ ” ›
        case U'\u3009': case U'\u300B': case U'\u300D': case U'\u300F':  // 〉 》 」 』
        case U'\u3011': case U'\u3015': case U'\uFF09': case U'\uFF3D':  // 】 〕 ） ］
        case U'\uFF5D':                                                  // ｝
            return true;
        default:
            return false;
    }
}

bool is_opening_mark(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'(': case U'[': case U'{':
        case U'\u00A1': case U'\u00BF': case U'\u00AB': case U'\u2018':  // ¡ ¿ « ‘
        case U'\u201C': case U'\u201E': case U'\u2039':                  // “ „ ‹
        case U'\u3008': case U'\u300A': case U'\u300C': case U'\u300E':  // 〈 《 「 『
        case U'\u3010': case U'\u3014': case U'\uFF08': case U'\uFF3B':  // 【 〔 （ ［
        case U'\uFF5B':                                                  // ｛
            return true;
        default:
            return false;
    }
}

bool is_clause_mark(char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'\u3001' ||  // 、
           c == U'\uFF0C' || c == U'\uFF1A' || c == U'\uFF1B';       // ， ： ；
}

bool is_lowercase_letter(char32_t c) {
    if (in(c, U'a', U'z')) return true;
    if (in(c, U'\u00DF', U'\u00FF')) return c != U'\u00F7';  // Latin-1: ß..ÿ except ÷
    // Latin Extended-A pairs upper/lower case mostly as even/odd code points.
    if (in(c, U'\u0100', U'\u0137') || in(c, U'\u014A', U'\u0177')) return c % 2 == 1;
    // Here the parity flips: ł (U+0142) and ž (U+017E) are even. The uppercase Ÿ (U+0178) sits
    // between U+0177 and U+0179 and is in neither range.
    if (in(c, U'\u0139', U'\u0148') || in(c, U'\u0179', U'\u017E')) return c % 2 == 0;
    if (in(c, U'\u03AC', U'\u03CE')) return true;  // Greek
    return in(c, U'\u0430', U'\u045F');            // Cyrillic а..я, ѐ..џ
}

bool is_letter(char32_t c) {
    return in(c, U'A', U'Z') || in(c, U'a', U'z') || (in(c, U'\u00C0', U'\u024F') && c != U'\u00D7' &&
           c != U'\u00F7') || in(c, U'\u0370', U'\u03FF') || in(c, U'\u0400', U'\u04FF');
}

bool is_digit(char32_t c) { return in(c, U'0', U'9'); }

// The ideographic 。 and 、 lie below U+3040 and do not count, while the full-width ！ and ， fall in
// U+FF01..U+FF60 and do. Hangul is not included.
bool is_cjk(char32_t c) {
    return in(c, U'\u3040', U'\u30FF') ||  // hiragana, katakana
           in(c, U'\u3400', U'\u4DBF') || in(c, U'\u4E00', U'\u9FFF') ||  // ideographs
           in(c, U'\uF900', U'\uFAFF') || in(c, U'\uFF01', U'\uFF60') ||  // compatibility, full width
           in(c, U'\U00020000', U'\U0002FFFF');
}

}  // namespace nllb::text
