#include "text/sentence_splitter.h"

#include <span>
#include <string>

#include "text/abbreviations.h"
#include "text/characters.h"

namespace nllb::text {
namespace {

// A run of sentence-ending punctuation such as "." "?!" "..." "。".
struct EndRun {
    std::size_t begin = 0;
    std::size_t end = 0;  // after the punctuation
    bool full_width = false;
    bool ellipsis = false;
    int periods = 0;
};

// The entry with its first letter in upper case (Latin, Latin-1 and Russian
// letters; others are left as they are). Same length in UTF-8 for all of them.
std::string capitalized(std::string_view entry) {
    std::string result(entry);
    const CodePoint first = code_point_at(entry, 0);
    if (first.value >= U'a' && first.value <= U'z') {
        result[0] = static_cast<char>(result[0] - 0x20);
    } else if ((first.value >= U'\u00E0' && first.value <= U'\u00FE' && first.value != U'\u00F7') ||
               (first.value >= U'\u0430' && first.value <= U'\u044F')) {
        const char32_t upper = first.value - 0x20;  // à -> À, а -> А
        result[0] = static_cast<char>(0xC0 | (upper >> 6));
        result[1] = static_cast<char>(0x80 | (upper & 0x3F));
    }
    return result;
}

class LineSplitter {
public:
    LineSplitter(std::string_view line, std::size_t offset, std::string_view language,
                 std::vector<TextSpan>& sentences)
        : line_(line),
          offset_(offset),
          german_(language == "deu_Latn"),
          abbreviations_(abbreviations(language)),
          sentences_(sentences) {}

    void split() {
        std::size_t start = skip_white_space(0);
        std::size_t pos = start;
        while (pos < line_.size()) {
            if (!is_sentence_end(at(pos).value)) {
                pos += at(pos).length;
                continue;
            }
            const EndRun run = read_run(pos);
            pos = run.end;
            while (pos < line_.size() && is_closing_mark(at(pos).value)) pos += at(pos).length;
            if (run.begin > start && ends_sentence(start, run, pos)) {
                add(start, pos);
                start = skip_white_space(pos);
                pos = start;
            }
        }
        add(start, trimmed_end());
    }

private:
    CodePoint at(std::size_t pos) const { return code_point_at(line_, pos); }

    std::size_t skip_white_space(std::size_t pos) const {
        while (pos < line_.size() && is_white_space(at(pos).value)) pos += at(pos).length;
        return pos;
    }

    std::size_t trimmed_end() const {
        std::size_t end = line_.size();
        while (end > 0 && is_white_space(code_point_before(line_, end).value))
            end -= code_point_before(line_, end).length;
        return end;
    }

    void add(std::size_t begin, std::size_t end) {
        if (end > begin) sentences_.push_back({offset_ + begin, offset_ + end});
    }

    EndRun read_run(std::size_t pos) const {
        EndRun run;
        run.begin = pos;
        while (pos < line_.size() && is_sentence_end(at(pos).value)) {
            const char32_t c = at(pos).value;
            if (is_full_width_sentence_end(c)) run.full_width = true;
            if (c == U'\u2026') run.ellipsis = true;
            if (c == U'.') ++run.periods;
            pos += at(pos).length;
        }
        run.end = pos;
        if (run.periods >= 2) run.ellipsis = true;
        return run;
    }

    // Whether the run starting the sentence at `start` ends it; `after` follows
    // the run and its closing marks.
    bool ends_sentence(std::size_t start, const EndRun& run, std::size_t after) const {
        if (after >= line_.size()) return true;
        const char32_t next = at(after).value;
        // Full-width punctuation ends a sentence of text written without
        // spaces, except a quoted one that the text goes on to cite:
        // 「はい。」と言った。 / “好。”他说。
        if (run.full_width)
            return after == run.end || !is_cjk(next) || is_opening_mark(next) || is_sentence_end(next);
        if (!is_white_space(next)) {
            // "3.5", "example.com", "a@b.org": not an end. Chinese or Japanese
            // text may use ASCII punctuation without a space; an ellipsis there
            // stays inside its sentence.
            return is_cjk(next) && !run.ellipsis;
        }
        const std::size_t next_word = skip_opening_marks(skip_white_space(after));
        if (next_word >= line_.size()) return true;
        if (is_lowercase_letter(at(next_word).value)) return false;
        if (run.ellipsis || run.periods != 1 || run.end != run.begin + 1) return true;
        return !period_belongs_to_word(start, run.begin);
    }

    std::size_t skip_opening_marks(std::size_t pos) const {
        while (pos < line_.size() && is_opening_mark(at(pos).value)) pos += at(pos).length;
        return pos;
    }

    // The period at `period` ends an abbreviation, an initial or a number that
    // does not end the sentence.
    bool period_belongs_to_word(std::size_t sentence_start, std::size_t period) const {
        std::size_t word_begin = period;
        while (word_begin > sentence_start &&
               !is_white_space(code_point_before(line_, word_begin).value))
            word_begin -= code_point_before(line_, word_begin).length;
        const std::size_t list_marker_begin = word_begin;
        word_begin = skip_opening_marks(word_begin);
        const std::string_view word = line_.substr(word_begin, period - word_begin);
        if (is_dotted_letters(word)) return true;
        if (is_abbreviation(period + 1)) return true;
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos) {
            if (list_marker_begin == sentence_start) return true;  // "1. First item"
            if (german_ && word.size() <= 2) return true;         // "am 3. Mai"
        }
        return false;
    }

    // "J", "U.S", "e.g", "z.B", "т.е": single letters, each before a period.
    static bool is_dotted_letters(std::string_view word) {
        bool expect_letter = true;
        for (std::size_t pos = 0; pos < word.size();) {
            const CodePoint c = code_point_at(word, pos);
            if (expect_letter ? !is_letter(c.value) : c.value != U'.') return false;
            expect_letter = !expect_letter;
            pos += c.length;
        }
        return !word.empty() && !expect_letter;  // ends with a letter
    }

    // A table entry, or a lowercase one capitalised at the start of a
    // sentence ("См." for "см."), ends at `end` and starts a word.
    bool is_abbreviation(std::size_t end) const {
        const std::string_view before = line_.substr(0, end);
        for (const std::string_view entry : abbreviations_) {
            if (!before.ends_with(entry) && !before.ends_with(capitalized(entry))) continue;
            const std::size_t entry_begin = end - entry.size();
            if (entry_begin == 0) return true;
            const char32_t previous = code_point_before(line_, entry_begin).value;
            if (is_white_space(previous) || is_opening_mark(previous)) return true;
        }
        return false;
    }

    std::string_view line_;
    std::size_t offset_;
    bool german_;
    std::span<const std::string_view> abbreviations_;
    std::vector<TextSpan>& sentences_;
};

}  // namespace

std::vector<TextSpan> split_sentences(std::string_view text, std::string_view language) {
    std::vector<TextSpan> sentences;
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const CodePoint c = code_point_at(text, pos);
        if (c.length == 0 || is_line_break(c.value)) {
            LineSplitter(text.substr(line_start, pos - line_start), line_start, language, sentences)
                .split();
            if (c.length == 0) break;
            line_start = pos + c.length;
        }
        pos += c.length;
    }
    return sentences;
}

}  // namespace nllb::text
