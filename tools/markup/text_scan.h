// What the projection needs to know about characters: UTF-8 decoding that
// never reads past the text, which characters are white space, which scripts
// are written without spaces between words, and how a text splits into words.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::markup {

struct DecodedChar {
    char32_t code = 0;
    std::size_t size = 1;  // bytes; 1 for a byte that starts no valid sequence
};

// The character starting at byte `at` (< text.size()). A malformed sequence
// decodes as U+FFFD one byte long, so a scan always moves forward.
DecodedChar decode_char(std::string_view text, std::size_t at);

// ASCII white space, U+00A0 and U+3000: what separates words.
bool is_space_char(char32_t code);

// Whether the text has a character that is not white space.
bool has_visible_text(std::string_view text);

// Whether byte `at` (< text.size()) continues a UTF-8 sequence.
bool is_continuation_byte(std::string_view text, std::size_t at);

// Han, kana, Thai, Lao, Khmer, Myanmar and their punctuation: scripts whose
// words are not separated by spaces, so that a word is an alignment piece.
bool is_unspaced_script(char32_t code);

// Punctuation that takes no space after it (opening brackets and quotes) and
// none before it (closing punctuation), for inserting a protected text.
bool opens_phrase(char32_t code);
bool closes_phrase(char32_t code);

// The words of `text`: maximal runs of characters that are not white space,
// also split at each of `boundaries` (sorted) that falls between two
// characters of a word when either of them is in an unspaced script.
// Boundaries inside a character are ignored.
std::vector<ByteRange> split_words(std::string_view text,
                                   const std::vector<std::size_t>& boundaries);

// The last character of text[0, end) (end > 0): the neighbour before a
// position, read back over continuation bytes at most three of them.
char32_t char_before(std::string_view text, std::size_t end);

}  // namespace nllb::markup
