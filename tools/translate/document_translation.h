// Translates a whole text with its line layout kept: only the sentences are
// replaced by their translations, while line breaks, blank lines and the white
// space between sentences are copied from the input, so output line k is the
// translation of input line k.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "api/span_translation.h"

namespace nllb::cli {

// The library's sentence mode on the document (nllb::Translator::translate_spans):
// it splits, batches and translates, and calls batch_done after each batch.
using TranslateSpans = std::function<std::vector<TextTranslation>(
    const std::vector<TextRequest>& requests, const SpanBatchDone& batch_done)>;
// Receives the output in order.
using WriteOutput = std::function<void(std::string_view bytes)>;
// Receives how many of the text's sentences are translated so far.
using ReportProgress = std::function<void(std::size_t sentences_done, std::size_t sentences_total)>;

// Translates text (UTF-8; invalid bytes are replaced as the library replaces
// them, and the output is built from the cleaned text) with one call of
// translate. write gets the output in whole lines as their sentences are
// translated, the last one maybe without its line break; progress is reported
// after each batch. A line whose translation is empty stays in place, empty.
void translate_document(std::string_view text, std::string_view source_language,
                        std::string_view target_language, const TranslateSpans& translate,
                        const WriteOutput& write, const ReportProgress& progress);

}  // namespace nllb::cli
