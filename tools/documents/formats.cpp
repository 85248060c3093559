/*
 * Picks the reader class for a format and constructs it on the bytes, so content that a reader
 * refuses surfaces here as its constructor's exception.
 */
#include "documents/formats.h"

#include "documents/docx/docx_document.h"
#include "documents/epub/epub_document.h"
#include "documents/html_file.h"
#include "documents/markdown/markdown_document.h"
#include "documents/odf/odf_document.h"
#include "documents/pptx/pptx_document.h"
#include "documents/subtitles.h"

namespace nllb::documents {

std::unique_ptr<Document> open_document(Format format, std::string_view bytes) {
    switch (format) {
    case Format::html:
        return std::make_unique<HtmlFile>(bytes);
    case Format::srt:
        return std::make_unique<Subtitles>(Subtitles::Kind::srt, bytes);
    case Format::vtt:
        return std::make_unique<Subtitles>(Subtitles::Kind::vtt, bytes);
    case Format::docx:
        return std::make_unique<DocxDocument>(bytes);
    // One reader serves both; it is given the bytes alone, not which of the two formats was asked
    // for.
    case Format::odt:
    case Format::odp:
        return std::make_unique<OdfDocument>(bytes);
    case Format::pptx:
        return std::make_unique<PptxDocument>(bytes);
    case Format::epub:
        return std::make_unique<EpubDocument>(bytes);
    case Format::markdown:
        return std::make_unique<MarkdownDocument>(bytes);
    case Format::text:
        break;
    }
    // Every other case returns, so only Format::text gets here. Without a default label, a
    // compiler can warn when a new format has no case.
    throw FormatError("plain text is translated line by line, not as a document");
}

}  // namespace nllb::documents
