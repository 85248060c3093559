/*
 * Puts translated sentences, or the parts of one sentence, back together into one text and can
 * report the byte offset at which each begins. Between sentences it reuses the source text's own
 * separators; between parts it writes a space or nothing. Empty translations are skipped and keep
 * the offset 0. Source text before the first sentence and after the last is not copied.
 */
#include "text/sentence_joiner.h"

#include <cstddef>

#include "error.h"
#include "text/characters.h"

namespace nllb::text {
namespace {

// Each code point is tested alone, so "\r\n" counts as two breaks.
int line_breaks(std::string_view separator) {
    int count = 0;
    for (std::size_t pos = 0; pos < separator.size();) {
        const CodePoint c = code_point_at(separator, pos);
        if (is_line_break(c.value)) ++count;
        pos += c.length;
    }
    return count;
}

}  // namespace

bool joins_without_space(std::string_view target_language) {
    return target_language == "zho_Hans" || target_language == "zho_Hant" ||
           target_language == "jpn_Jpan";
}

std::string join_sentences(std::string_view source, const std::vector<TextSpan>& sentences,
                           const std::vector<std::string>& translations,
                           std::string_view target_language, std::vector<std::size_t>* starts) {
    if (sentences.size() != translations.size())
        throw Error("one translation per sentence expected");
    if (starts) starts->assign(translations.size(), 0);
    const bool without_space = joins_without_space(target_language);
    std::string joined;
    std::string_view pending;  // the separator before the next translation written
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // Needs the sentences in source order without overlap; the unsigned subtraction would wrap
        // otherwise.
        const std::string_view separator =
            i == 0 ? std::string_view{}
                   : source.substr(sentences[i - 1].end, sentences[i].begin - sentences[i - 1].end);
        // While translations are skipped, the separator with the most line breaks wins. For
        // "A.\n\nB. C." with an empty translation of B, "\n\n" is kept over the later space, so
        // the paragraph break survives.
        if (line_breaks(separator) > line_breaks(pending)) pending = separator;
        else if (pending.empty()) pending = separator;
        if (translations[i].empty()) continue;
        if (!joined.empty()) {
            // For Chinese and Japanese a separator without a line break is dropped; one that has a
            // break is written whole.
            if (!without_space || line_breaks(pending) > 0) joined += pending;
        }
        if (starts) (*starts)[i] = joined.size();
        joined += translations[i];
        pending = {};
    }
    return joined;
}

std::string join_sentence_parts(const std::vector<std::string>& parts,
                                std::string_view target_language,
                                std::vector<std::size_t>* starts) {
    const std::string_view space = joins_without_space(target_language) ? "" : " ";
    std::string joined;
    if (starts) starts->assign(parts.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        if (!joined.empty()) joined += space;
        if (starts) (*starts)[i] = joined.size();
        joined += parts[i];
    }
    return joined;
}

}  // namespace nllb::text
