// Puts the translations of a text's sentences back into the text's layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/sentence_splitter.h"

namespace nllb::text {

// Chinese and Japanese are written without spaces between sentences.
bool joins_without_space(std::string_view target_language);

// Joins translations[i] of sentences[i] of source (split_sentences' result)
// with the white space that stood between the sentences, kept byte for byte;
// only between two sentences of one line, and only for a target written
// without spaces, is it dropped. The white space before the first and after
// the last sentence is not kept. An empty translation is left out together
// with one of the separators around it, the one with fewer line breaks.
// With starts, starts[i] is where translations[i] begins in the result.
std::string join_sentences(std::string_view source, const std::vector<TextSpan>& sentences,
                           const std::vector<std::string>& translations,
                           std::string_view target_language,
                           std::vector<std::size_t>* starts = nullptr);

// Joins the translations of the parts of one over-long sentence: with one
// space, or none for a target written without spaces. Empty parts are skipped.
// With starts, starts[i] is where parts[i] begins in the result.
std::string join_sentence_parts(const std::vector<std::string>& parts,
                                std::string_view target_language,
                                std::vector<std::size_t>* starts = nullptr);

}  // namespace nllb::text
