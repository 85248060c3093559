// nllb-translate's --format html: an HTML document translated block by block
// (html/html_document.h), each block's markup put back onto its translation
// through the word alignment (markup/markup_projection.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "translate/document_translation.h"

namespace nllb::cli {

struct HtmlTranslation {
    std::string html;
    // Blocks whose styles the alignment could not place: they kept their
    // first style throughout (worth a warning).
    std::size_t styles_unplaced = 0;
};

// Translates every block of the document with one call of translate, which
// must ask the library for the word alignment (return_alignment); progress is
// reported after each batch. Throws html::HtmlError for HTML the document
// refuses (nested too deep, too many elements) and what translate throws.
HtmlTranslation translate_html(std::string_view html, std::string_view source_language,
                               std::string_view target_language, const TranslateSpans& translate,
                               const ReportProgress& progress);

}  // namespace nllb::cli
