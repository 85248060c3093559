/*
 * Translates a document in one call of translate: each block becomes one request, each translation
 * is joined with its block's markup again, and the document renders the result. A block keeps its
 * index throughout, which is what ties a translation to its block.
 */
#include "documents/document_translation.h"

#include "markup/library_translation.h"

namespace nllb::documents {

TranslatedDocument translate_document(const Document& document, std::string_view source_language,
                                      std::string_view target_language, const TranslateSpans& translate,
                                      const ReportProgress& progress) {
    const auto& blocks = document.blocks();
    std::vector<std::string> texts;
    texts.reserve(blocks.size());
    for (const markup::Block& block : blocks) texts.push_back(markup::plain_text(block));
    std::vector<TextRequest> requests;
    requests.reserve(texts.size());
    // Built in a second pass, once texts has stopped growing, and cleared before it below.
    for (const std::string& text : texts) requests.push_back({text, source_language, target_language});

    auto translations =
        translate(requests, [&](const std::vector<TextTranslation>&, std::size_t done, std::size_t total) {
            if (progress) progress(done, total);
        });
    requests = {};
    texts = {};
    // Each block's alignment is turned into the projection's form and the
    // library's copy let go of right away: one copy of a block's at a time.
    const markup::BlockProjections projected = markup::project_blocks(blocks, [&](std::size_t b) {
        // With fewer translations than blocks, the remaining blocks get an empty translation
        // instead of an access past the end.
        if (b >= translations.size()) return markup::Translation{};
        markup::Translation aligned =
            markup::library_translation(translations[b], join_alternatives(translations[b], target_language).front());
        translations[b] = {};
        return aligned;
    });
    return {document.render(projected.projections), projected.fell_back};
}

}  // namespace nllb::documents
