// SubRip (.srt) and WebVTT (.vtt) subtitles as documents. A cue whose text
// ends a sentence is one block; a cue whose text does not is one block with
// the cues after it, up to the one that ends the sentence (and no more than
// kMaxCuesPerBlock cues and kMaxBlockBytes of text, so that a file without
// punctuation is still read in pieces), so that the model translates the
// sentence whole; the translation is then shared out over those cues
// (cue_sentences.h). Everything else (numbers, timings and cue settings, the
// VTT header and its NOTE, STYLE and REGION blocks, the line endings, a byte
// order mark) is written back byte for byte.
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

#include "documents/cue_sentences.h"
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
    static constexpr std::size_t kMaxCuesPerBlock = 8;
    static constexpr std::size_t kMaxBlockBytes = 1000;  // unless one cue alone is longer
    // Throws SubtitleError for a file that is not subtitles of that kind.
    // Invalid UTF-8 in a cue is read as U+FFFD. Linear in the size.
    Subtitles(Kind kind, std::string_view bytes);

    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

    // The cues with text, and those that block `block` holds.
    std::size_t cue_count() const { return between_.size() - 1; }
    struct CueRange {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    CueRange cues_of(std::size_t block) const;

private:
    struct Tag {
        std::string open, close;
    };
    struct AtomText {
        std::string text;  // a line break is its line ending; empty for a boundary between cues
        bool is_break = false;
    };
    // What render needs of a block besides its projection.
    struct BlockCues {
        std::size_t first_cue = 0;
        std::vector<Tag> tags;         // by markup::Element index
        std::vector<AtomText> atoms;   // by markup::Atom::id
        CueLayout layout;
        bool sentence_open = false;    // its last cue's text does not end a sentence
    };
    void read_cue(std::string_view text_lines);
    void add_cue(markup::Block block, BlockCues cue);
    void write_cue(std::string& out, const BlockCues& block, const std::vector<markup::Piece>& pieces) const;

    Kind kind_;
    std::vector<std::string> between_;  // bytes before cue i (and after the last, at the end)
    std::vector<markup::Block> blocks_;
    std::vector<BlockCues> block_cues_;
};

}  // namespace nllb::documents
