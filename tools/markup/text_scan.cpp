/*
 * Reads UTF-8 text one character at a time to find word ranges and to tell white space, phrase
 * punctuation and unspaced scripts apart. The scanning loops step by the size decode_char returns,
 * which is at least 1, so they end on malformed input too. No state is kept between calls, and
 * positions are byte offsets into the text passed in.
 */
#include "markup/text_scan.h"

#include <string_view>

namespace nllb::markup {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct Range32 {
    char32_t first;
    char32_t last;
};

template <std::size_t N>
bool in_ranges(char32_t code, const Range32 (&ranges)[N]) {
    for (const Range32& range : ranges) {
        if (code >= range.first && code <= range.last) return true;
    }
    return false;
}

}  // namespace

// at must be below text.size(), as the lead byte is read unchecked. A malformed sequence gives
// U+FFFD with size 1, so a scan resumes at the very next byte. E2 82 AC builds up 0x2, 0x82, then
// 0x20AC, with size 3.
DecodedChar decode_char(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t size = 0;
    char32_t code = 0;
    char32_t smallest = 0;  // below it the sequence is overlong
    if ((lead & 0xE0) == 0xC0) {
        size = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    // Keeps text[at + i] below inside the text when the last character is cut short.
    if (text.size() - at < size) return {kReplacement, 1};
    for (std::size_t i = 1; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte)) return {kReplacement, 1};
        code = (code << 6) | (byte & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is rejected here.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {kReplacement, 1};
    }
    return {code, size};
}

bool is_space_char(char32_t code) {
    return code == ' ' || (code >= '\t' && code <= '\r') || code == 0xA0 || code == 0x3000;
}

// Malformed bytes count as visible, since U+FFFD is not a space; empty text has none.
bool has_visible_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const DecodedChar current = decode_char(text, at);
        if (!is_space_char(current.code)) return true;
        at += current.size;
    }
    return false;
}

bool is_continuation_byte(std::string_view text, std::size_t at) {
    return is_continuation(static_cast<unsigned char>(text[at]));
}

bool is_unspaced_script(char32_t code) {
    static constexpr Range32 kRanges[] = {
        {0x0E00, 0x0E7F},    // Thai
        {0x0E80, 0x0EFF},    // Lao
        {0x1000, 0x109F},    // Myanmar
        {0x1780, 0x17FF},    // Khmer
        {0x2E80, 0x2FDF},    // CJK radicals
        {0x3001, 0x303F},    // CJK symbols and punctuation (U+3000 is a space)
        {0x3040, 0x30FF},    // Hiragana, Katakana
        {0x3100, 0x31FF},    // Bopomofo, kana extensions
        {0x3400, 0x4DBF},    // CJK extension A
        {0x4E00, 0x9FFF},    // CJK unified ideographs
        {0xF900, 0xFAFF},    // CJK compatibility ideographs
        {0xFF00, 0xFFEF},    // full-width and half-width forms
        {0x20000, 0x3134F},  // CJK extensions B and later
    };
    return in_ranges(code, kRanges);
}

bool opens_phrase(char32_t code) {
    static constexpr std::u32string_view kOpening =
        U"([{\u00A1\u00AB\u00BF\u2018\u201C\u201E\u3008\u300A\u300C\u300E\u3010\uFF08";
    return kOpening.find(code) != std::u32string_view::npos;
}

bool closes_phrase(char32_t code) {
    static constexpr std::u32string_view kClosing =
        U".,;:!?)]}\u00BB\u2019\u201D\u2026\u3001\u3002\u3009\u300B\u300D\u300F\u3011"
        U"\uFF01\uFF09\uFF0C\uFF1A\uFF1B\uFF1F";
    return kClosing.find(code) != std::u32string_view::npos;
}

// boundaries must be ascending, because next_boundary only moves forward. Two CJK ideographs of 3
// bytes each with a boundary at 3 give [0, 3) and [3, 6), while "abcd" with a boundary at 2 stays
// one word.
std::vector<ByteRange> split_words(std::string_view text,
                                   const std::vector<std::size_t>& boundaries) {
    std::vector<ByteRange> words;
    std::size_t next_boundary = 0;
    bool in_word = false;
    std::size_t word_begin = 0;
    char32_t previous = 0;
    for (std::size_t at = 0; at < text.size();) {
        const DecodedChar current = decode_char(text, at);
        if (is_space_char(current.code)) {
            if (in_word) words.push_back({word_begin, at});
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            word_begin = at;
        } else {
            // Skips boundaries that fell in white space, at a word's start or inside a character;
            // only one equal to a character's first byte can split.
            while (next_boundary < boundaries.size() && boundaries[next_boundary] < at) {
                ++next_boundary;
            }
            const bool at_boundary =
                next_boundary < boundaries.size() && boundaries[next_boundary] == at;
            // One unspaced side is enough, so Latin letters next to an ideograph split too.
            if (at_boundary && (is_unspaced_script(previous) || is_unspaced_script(current.code))) {
                words.push_back({word_begin, at});
                word_begin = at;
            }
        }
        previous = current.code;
        at += current.size;
    }
    if (in_word) words.push_back({word_begin, text.size()});
    return words;
}

// end must be from 1 to text.size(). The walk back stops at 4 bytes, the longest sequence
// decode_char accepts.
char32_t char_before(std::string_view text, std::size_t end) {
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 &&
           is_continuation(static_cast<unsigned char>(text[begin]))) {
        --begin;
    }
    const DecodedChar decoded = decode_char(text, begin);
    // The character must finish exactly at end: for "a" then a stray 0x80, with end 2, decoding
    // gives size 1 from 0, hence U+FFFD.
    return begin + decoded.size == end ? decoded.code : kReplacement;
}

}  // namespace nllb::markup
