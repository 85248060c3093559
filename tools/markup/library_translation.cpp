/*
 * Copies one translation alternative into the form the markup projection takes, turning aligned
 * pieces and sentence spans into byte ranges.
 */
#include "markup/library_translation.h"

namespace nllb::markup {

Translation library_translation(const TextTranslation& translation,
                                const Alternative& alternative) {
    Translation result;
    result.text = alternative.text;
    result.alignment.reserve(alternative.alignment.size());
    for (const nllb::AlignedPiece& pair : alternative.alignment)
        result.alignment.push_back(
            {{pair.target.begin, pair.target.end}, {pair.source.begin, pair.source.end}});
    // Spans and target sentences are paired by index and the shorter list ends the loop: 3 spans
    // with 2 sentences give 2 pairs.
    for (std::size_t s = 0; s < translation.spans.size() && s < alternative.sentences.size(); ++s) {
        const text::TextSpan source = translation.spans[s].range;
        const text::TextSpan target = alternative.sentences[s];
        result.sentences.push_back({{source.begin, source.end}, {target.begin, target.end}});
    }
    return result;
}

}  // namespace nllb::markup
