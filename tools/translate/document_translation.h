// Translates a whole text with its line layout kept: only the sentences are
// replaced by their translations, while line breaks, blank lines and the white
// space between sentences are copied from the input, so output line k is the
// translation of input line k.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/sentence_splitter.h"

namespace nllb::cli {

// One call of the translator on a run of sentences (sentence mode of
// nllb::Translator::translate: it splits the text, translates the sentences as
// a batch and joins them in the text's layout).
using TranslateText = std::function<std::string(std::string_view text)>;
// Receives the output in order.
using WriteOutput = std::function<void(std::string_view bytes)>;
// Receives the number of sentences translated so far.
using ReportProgress = std::function<void(std::size_t sentences_done)>;

// The library decodes this many sentences side by side; a call with that many
// fills one batch, and progress moves once per batch.
inline constexpr std::size_t kSentencesPerCall = 32;

class DocumentTranslation {
public:
    // text is UTF-8; invalid bytes are replaced as the library replaces them,
    // and the output is built from the cleaned text.
    DocumentTranslation(std::string_view text, std::string_view source_language,
                        std::string_view target_language);

    // Sentences the run translates, known before any translation.
    std::size_t sentence_count() const { return sentences_.size(); }

    // Translates in calls of at most kSentencesPerCall sentences made of whole
    // lines (only a line with more sentences is cut between calls). write gets
    // the output in whole lines, the last one maybe without its line break;
    // progress is reported after each call.
    void run(const TranslateText& translate, const WriteOutput& write,
             const ReportProgress& progress) const;

private:
    // Sentences [first, last) translated by one call.
    struct Call {
        std::size_t first = 0;
        std::size_t last = 0;
    };

    std::vector<Call> plan_calls() const;
    std::string translate_call(const Call& call, const TranslateText& translate) const;
    std::string translate_line_by_line(const Call& call, const TranslateText& translate) const;
    std::string_view source_of(std::size_t first, std::size_t last) const;
    std::string_view gap_after(std::size_t sentence) const;
    bool keeps_gap_between_calls(std::string_view gap) const;

    std::string text_;
    std::string target_language_;
    std::vector<text::TextSpan> sentences_;
    std::vector<std::size_t> sentence_line_;  // index of the line each sentence is on
    std::vector<Call> calls_;
};

}  // namespace nllb::cli
