// UTF-8 checks shared by the tokenizer (input cleaning) and the C ABI (cutting a
// translation to fit the caller's buffer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nllb {

// Returns text with every byte that is not part of a well-formed UTF-8 sequence
// (stray continuation bytes, truncated or overlong sequences, surrogates, values
// above U+10FFFF) replaced by U+FFFD, one replacement per invalid byte.
std::string replace_invalid_utf8(std::string_view text);

// Length of the longest prefix of text (valid UTF-8) that is at most max_bytes
// long and does not end inside a character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

}  // namespace nllb
