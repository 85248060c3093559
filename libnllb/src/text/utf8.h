// The library's one UTF-8 decoder and the checks built on it, shared by the
// tokenizer (input cleaning), the JSON reader (model files), the sentence
// splitter and the C ABI (cutting a translation to fit the caller's buffer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nllb {

struct Utf8Char {
    char32_t value = 0;
    std::size_t length = 0;  // bytes of the sequence; 0 when it is not well formed
};

// The character whose sequence starts at byte pos. Strict: overlong forms,
// UTF-16 surrogates (U+D800..U+DFFF), values above U+10FFFF, stray
// continuation bytes and sequences cut short all give length 0, as does a pos
// at or past the end.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Whether every byte of text belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view text);

// Returns text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD, one replacement per invalid byte.
std::string replace_invalid_utf8(std::string_view text);

// For each byte offset of replace_invalid_utf8(text), its end included, the
// offset of text it came from: a replacement's three bytes all map to its
// invalid byte.
std::vector<std::size_t> offsets_before_replacement(std::string_view text);

// Length of the longest prefix of text (valid UTF-8) that is at most max_bytes
// long and does not end inside a character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

}  // namespace nllb
