#include "translate/document_translation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "error.h"
#include "text/characters.h"

namespace nllb::cli {
namespace {

bool has_line_break(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const text::CodePoint c = text::code_point_at(text, pos);
        if (text::is_line_break(c.value)) return true;
        pos += c.length;
    }
    return false;
}

// Lays the translated sentences back into the text line by line, as soon as
// every sentence of a line is translated.
class LineLayout {
public:
    LineLayout(std::string_view target_language, const WriteOutput& write)
        : target_language_(target_language), write_(write) {}

    // Lays out the lines whose sentences are all among the first spans_done.
    void add(const TextTranslation& translation, std::size_t spans_done) {
        const std::string_view text = translation.text;
        const auto& spans = translation.spans;
        if (next_ == 0 && !spans.empty() && !started_) {
            pending_ = text.substr(0, spans.front().range.begin);
            started_ = true;
        }
        while (next_ < spans.size()) {
            std::size_t line_end = next_ + 1;
            while (line_end < spans.size() && !has_line_break(gap_after(translation, line_end - 1)))
                ++line_end;
            if (line_end > spans_done) break;
            pending_ += line(translation, next_, line_end);
            pending_ += gap_after(translation, line_end - 1);
            next_ = line_end;
        }
        write_complete_lines();
    }

    // Hands out the rest; a text without sentences is copied.
    void finish(const TextTranslation& translation) {
        if (translation.spans.empty()) pending_ = translation.text;
        if (!pending_.empty()) write_(pending_);
        pending_.clear();
    }

private:
    static std::string_view gap_after(const TextTranslation& translation, std::size_t span) {
        const auto& spans = translation.spans;
        const std::size_t begin = spans[span].range.end;
        const std::size_t end =
            span + 1 < spans.size() ? spans[span + 1].range.begin : translation.text.size();
        return std::string_view(translation.text).substr(begin, end - begin);
    }

    // The sentences of one line joined by the library's join_spans; the line
    // is joined on its own so that a sentence translated to nothing never
    // takes the line break after it away. join_spans reads only the text
    // between the sentences, so the line's own stretch of text is enough.
    std::string line(const TextTranslation& translation, std::size_t first, std::size_t last) const {
        const std::size_t begin = translation.spans[first].range.begin;
        const std::size_t end = translation.spans[last - 1].range.end;
        TextTranslation joined{translation.text.substr(begin, end - begin), {}};
        for (std::size_t i = first; i < last; ++i) {
            const SpanTranslation& span = translation.spans[i];
            SpanTranslation& kept = joined.spans.emplace_back();
            kept.range = {span.range.begin - begin, span.range.end - begin};
            if (span.hypotheses.empty()) continue;
            SpanHypothesis best = span.hypotheses.front();
            // A line break inside a translation would move every later line.
            std::replace(best.text.begin(), best.text.end(), '\n', ' ');
            kept.hypotheses.push_back(std::move(best));
        }
        return join_spans(joined, target_language_);
    }

    // Hands out the complete lines of pending and keeps the unfinished last
    // one, so that a progress bar on the same terminal is never drawn inside a line.
    void write_complete_lines() {
        const std::size_t last_end = pending_.rfind('\n');
        if (last_end == std::string::npos) return;
        write_(std::string_view(pending_).substr(0, last_end + 1));
        pending_.erase(0, last_end + 1);
    }

    std::string_view target_language_;
    const WriteOutput& write_;
    std::string pending_;
    std::size_t next_ = 0;  // first span not laid out
    bool started_ = false;
};

}  // namespace

void translate_document(std::string_view text, std::string_view source_language,
                        std::string_view target_language, const TranslateSpans& translate,
                        const WriteOutput& write, const ReportProgress& progress) {
    LineLayout layout(target_language, write);
    const auto results = translate(
        {{text, source_language, target_language}},
        [&](const std::vector<TextTranslation>& partial, std::size_t done, std::size_t total) {
            layout.add(partial.front(), done);
            progress(done, total);
        });
    if (results.size() != 1) throw Error("one translation per text expected");
    layout.add(results.front(), results.front().spans.size());
    layout.finish(results.front());
}

}  // namespace nllb::cli
