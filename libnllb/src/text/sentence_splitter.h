// Splits a text into the sentences that are translated one by one: NLLB models
// were trained on single sentences and, given several at once, tend to drop or
// cut some of them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nllb::text {

// Byte range [begin, end) of a text.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The sentences of text (UTF-8), in order, as byte ranges. Each line is split on
// its own, so a line break always ends a sentence; a sentence ends after . ! ?
// or … (with the closing quotes and brackets that follow) when white space
// follows, and after 。！？ always. A period is not an end inside numbers, URLs or
// addresses (no white space follows), after an abbreviation of the language's
// table, an initial or a dotted group such as "U.S.", after a number opening
// the line (a list marker) or, in German, a one- or two-digit ordinal. No
// punctuation ends a sentence when the next word starts with a lowercase
// letter (an ellipsis or an abbreviation inside the sentence).
//
// Sentences never start or end with white space and are never blank; the text
// between two of them is white space only (the separators kept when joining).
std::vector<TextSpan> split_sentences(std::string_view text, std::string_view language);

}  // namespace nllb::text
