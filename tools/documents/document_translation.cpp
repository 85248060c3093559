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
    std::vector<markup::Translation> aligned;
    aligned.reserve(blocks.size());
    for (const TextTranslation& translation : translations)
        aligned.push_back(
            markup::library_translation(translation, join_alternatives(translation, target_language).front()));
    const markup::BlockProjections projected = markup::project_blocks(blocks, aligned);
    return {document.render(projected.projections), projected.fell_back};
}

}  // namespace nllb::documents
