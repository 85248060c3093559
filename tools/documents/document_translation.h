// Translates a document (documents/document.h): every block's plain text in
// one call of the library's sentence mode with the word alignment, so that a
// document costs one translate_batch per 32 sentences, then each block's
// markup projected onto its translation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/span_translation.h"
#include "documents/document.h"

namespace nllb::documents {

// The library's sentence mode (nllb::Translator::translate_spans) with
// return_alignment set, calling batch_done after each batch.
using TranslateSpans = std::function<std::vector<TextTranslation>(const std::vector<TextRequest>& requests,
                                                                  const SpanBatchDone& batch_done)>;
// Sentences translated so far, of all.
using ReportProgress = std::function<void(std::size_t sentences_done, std::size_t sentences_total)>;

struct TranslatedDocument {
    std::string bytes;
    // Blocks whose styles the alignment could not place: they kept their
    // first style throughout (worth a warning or a log field).
    std::size_t styles_unplaced = 0;
};

TranslatedDocument translate_document(const Document& document, std::string_view source_language,
                                      std::string_view target_language, const TranslateSpans& translate,
                                      const ReportProgress& progress = {});

}  // namespace nllb::documents
