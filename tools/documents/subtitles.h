// SubRip (.srt) and WebVTT (.vtt) subtitles as documents: each cue's text is
// one block, translated on its own (a sentence running over several cues is
// translated cue by cue). Everything else (numbers, timings and cue
// settings, the VTT header and its NOTE, STYLE and REGION blocks, the line
// endings, a byte order mark) is written back byte for byte.
//
// Inside a cue, <i>, <b>, <u>, <s>, <font ...>, <c...>, <v ...> and <lang ...>
// are styles that follow the translated words. Any other tag (<ruby>, a VTT
// timestamp) and an SRT position override such as {\an8} is an atom, so it
// comes back exactly once and unchanged: a tag this reader does not know may
// still mean something to a player, and its text is not words to translate.
// A line break inside a cue is an atom too (the plain text reads a space
// there), so a cue keeps its number of lines where the alignment allows;
// the spaces beside a break are dropped, and a break never leaves an empty
// line, which would end the cue.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"

namespace nllb::documents {

// Subtitles that do not parse: the message names the line.
class SubtitleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Subtitles : public Document {
public:
    enum class Kind { srt, vtt };
    // Throws SubtitleError for a file that is not subtitles of that kind.
    // Invalid UTF-8 in a cue is read as U+FFFD. Linear in the size.
    Subtitles(Kind kind, std::string_view bytes);

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

private:
    struct Tag {
        std::string open, close;
    };
    struct Cue {
        std::vector<Tag> tags;            // by markup::Element index
        std::vector<std::string> atoms;   // by markup::Atom::id; a line break is its line ending
        std::vector<bool> is_break;       // by atom id
    };
    void read_cue(std::string_view text_lines);

    Kind kind_;
    std::vector<std::string> between_;  // bytes before cue i (and after the last, at the end)
    std::vector<markup::Block> blocks_;
    std::vector<Cue> cues_;
};

}  // namespace nllb::documents
