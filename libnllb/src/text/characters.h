// Code points and the few character classes sentence splitting relies on.
// Small fixed tables rather than a Unicode database: the splitter only needs
// to recognise punctuation, white space and lowercase letters of the scripts
// the translator offers (Latin, Cyrillic, Greek, CJK).
#pragma once

#include <cstddef>
#include <string_view>

namespace nllb::text {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes in the text; 0 only at the end of the text
};

// The code point starting at byte pos (U+FFFD for a byte that starts no valid
// sequence, consuming that byte). At or past the end: {0, 0}.
CodePoint code_point_at(std::string_view text, std::size_t pos);

// The code point ending just before byte pos ({0, 0} at the start).
CodePoint code_point_before(std::string_view text, std::size_t pos);

bool is_line_break(char32_t c);
bool is_white_space(char32_t c);  // line breaks included
// Ends a sentence: . ! ? … and the full-width 。 ！ ？
bool is_sentence_end(char32_t c);
bool is_full_width_sentence_end(char32_t c);
// Quotes and brackets that close a sentence after its final punctuation.
bool is_closing_mark(char32_t c);
// Quotes, brackets and the inverted ¿ ¡ that may open a sentence or a word.
bool is_opening_mark(char32_t c);
// Separates clauses: , ; : and their full-width and ideographic forms.
bool is_clause_mark(char32_t c);
bool is_lowercase_letter(char32_t c);
bool is_letter(char32_t c);
bool is_digit(char32_t c);
// Han ideographs, kana and full-width forms: text written without spaces.
bool is_cjk(char32_t c);

}  // namespace nllb::text
