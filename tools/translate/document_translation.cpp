#include "translate/document_translation.h"

#include <algorithm>

#include "text/characters.h"
#include "text/sentence_joiner.h"
#include "text/utf8.h"

namespace nllb::cli {
namespace {

std::size_t count_line_ends(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool has_line_break(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const text::CodePoint c = text::code_point_at(text, pos);
        if (text::is_line_break(c.value)) return true;
        pos += c.length;
    }
    return false;
}

// Hands out the complete lines of pending and keeps the unfinished last one, so
// that a progress bar on the same terminal is never drawn inside a line.
void write_complete_lines(std::string& pending, const WriteOutput& write) {
    const std::size_t last_end = pending.rfind('\n');
    if (last_end == std::string::npos) return;
    write(std::string_view(pending).substr(0, last_end + 1));
    pending.erase(0, last_end + 1);
}

}  // namespace

DocumentTranslation::DocumentTranslation(std::string_view text, std::string_view source_language,
                                         std::string_view target_language)
    : text_(replace_invalid_utf8(text)),
      target_language_(target_language),
      sentences_(text::split_sentences(text_, source_language)) {
    // The splitter ends every sentence at a line break, so no sentence spans two lines.
    sentence_line_.reserve(sentences_.size());
    std::size_t line = 0;
    std::size_t counted_to = 0;
    for (const text::TextSpan& sentence : sentences_) {
        line += count_line_ends(std::string_view(text_).substr(counted_to, sentence.begin - counted_to));
        counted_to = sentence.begin;
        sentence_line_.push_back(line);
    }
    calls_ = plan_calls();
}

std::vector<DocumentTranslation::Call> DocumentTranslation::plan_calls() const {
    std::vector<Call> calls;
    std::size_t first = 0;  // first sentence of the call being filled
    for (std::size_t line_first = 0; line_first < sentences_.size();) {
        std::size_t line_last = line_first;
        while (line_last < sentences_.size() && sentence_line_[line_last] == sentence_line_[line_first])
            ++line_last;
        // A line that does not fit starts the next call rather than being cut.
        if (line_first > first && line_last - first > kSentencesPerCall) {
            calls.push_back({first, line_first});
            first = line_first;
        }
        while (line_last - first > kSentencesPerCall) {
            calls.push_back({first, first + kSentencesPerCall});
            first += kSentencesPerCall;
        }
        line_first = line_last;
    }
    if (first < sentences_.size()) calls.push_back({first, sentences_.size()});
    return calls;
}

void DocumentTranslation::run(const TranslateText& translate, const WriteOutput& write,
                              const ReportProgress& progress) const {
    if (calls_.empty()) {
        if (!text_.empty()) write(text_);
        return;
    }
    std::string pending = text_.substr(0, sentences_.front().begin);
    std::size_t done = 0;
    for (std::size_t k = 0; k < calls_.size(); ++k) {
        const Call& call = calls_[k];
        pending += translate_call(call, translate);
        const std::string_view gap = gap_after(call.last - 1);
        if (k + 1 == calls_.size() || keeps_gap_between_calls(gap)) pending += gap;
        done += call.last - call.first;
        write_complete_lines(pending, write);
        progress(done);
    }
    if (!pending.empty()) write(pending);
}

std::string DocumentTranslation::translate_call(const Call& call,
                                                const TranslateText& translate) const {
    const std::string_view source = source_of(call.first, call.last);
    std::string translation = translate(source);
    // The translator keeps the line breaks between sentences unless a sentence
    // comes out empty: it is then left out with one of its separators, which
    // would pull the next line up. SentencePiece normalises line breaks away,
    // so translations hold none and an equal count means every line is in place.
    if (count_line_ends(translation) == count_line_ends(source)) return translation;
    return translate_line_by_line(call, translate);
}

std::string DocumentTranslation::translate_line_by_line(const Call& call,
                                                        const TranslateText& translate) const {
    std::string translation;
    for (std::size_t first = call.first; first < call.last;) {
        std::size_t last = first;
        while (last < call.last && sentence_line_[last] == sentence_line_[first]) ++last;
        std::string line = translate(source_of(first, last));
        std::replace(line.begin(), line.end(), '\n', ' ');
        translation += line;
        if (last < call.last) translation += gap_after(last - 1);
        first = last;
    }
    return translation;
}

std::string_view DocumentTranslation::source_of(std::size_t first, std::size_t last) const {
    return std::string_view(text_).substr(sentences_[first].begin,
                                          sentences_[last - 1].end - sentences_[first].begin);
}

std::string_view DocumentTranslation::gap_after(std::size_t sentence) const {
    const std::size_t begin = sentences_[sentence].end;
    const std::size_t end =
        sentence + 1 < sentences_.size() ? sentences_[sentence + 1].begin : text_.size();
    return std::string_view(text_).substr(begin, end - begin);
}

// Two calls meet inside a line only when the line is cut; the translator would
// have joined those sentences without the space for a target written without
// spaces, and so does this.
bool DocumentTranslation::keeps_gap_between_calls(std::string_view gap) const {
    return !text::joins_without_space(target_language_) || has_line_break(gap);
}

}  // namespace nllb::cli
