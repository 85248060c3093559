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
    for (const std::string& text : texts) requests.push_back({text, source_language, target_language});

    const auto translations =
        translate(requests, [&](const std::vector<TextTranslation>&, std::size_t done, std::size_t total) {
            if (progress) progress(done, total);
        });
    TranslatedDocument result;
    std::vector<markup::Projection> projections;
    projections.reserve(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto alternatives = join_alternatives(translations.at(b), target_language);
        projections.push_back(
            markup::project(blocks[b], markup::library_translation(translations[b], alternatives.front())));
        if (projections.back().fell_back) ++result.styles_unplaced;
    }
    result.bytes = document.render(projections);
    return result;
}

}  // namespace nllb::documents
