// The inline content of one Markdown text block (a paragraph, a heading, a
// tight list item, a table cell), as md4c reported it, turned into a block of
// styled runs and atoms with the source bytes of every delimiter.
//
// md4c tells where each text lies in the source but not where its spans
// (emphasis, links, images, code) begin and end. Those are read from the
// bytes between consecutive texts: the closers of the spans that end there
// have known lengths counted forward from the text before, the openers of
// the spans that start there known lengths counted back from the text after
// (a link's tail ends where its destination and title, which md4c points
// into the source, end), and what is left in the middle is a line break or
// spans with no text (an image without alt text). Content whose bytes do not
// read so is not translated: it is written back as it came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::documents::markdown {

enum class SpanKind { emphasis, strong, strikethrough, link, image, code, other };
enum class TextKind { normal, entity, code, html, null_char, other };

// An attribute of a link or an image (its destination, its title) and
// whether md4c pointed it into the source (it copies one holding escapes).
struct SourceAttribute {
    bool in_source = false;
    std::size_t begin = 0, end = 0;
};

// One md4c report, in the order md4c made them.
struct InlineEvent {
    enum class Kind { text, enter, leave, soft_break, hard_break };
    Kind kind = Kind::text;
    // Texts: the kind and where the text lies in the source, if it does
    // (md4c writes some, a code span's line break for one, from its own memory).
    TextKind text = TextKind::normal;
    bool in_source = false;
    std::size_t begin = 0, end = 0;
    // Spans
    SpanKind span = SpanKind::other;
    SourceAttribute destination, title;
};

// A range of the source written back as it came (an image, a code span,
// inline HTML, a hard line break with the next line's prefix).
struct SourceAtom {
    std::size_t begin = 0, end = 0;
    bool is_break = false;
    // A space beside it in the source: the translation keeps one there.
    bool space_before = false, space_after = false;
};

// An image's alt text, translated on its own and written in place of the
// source bytes [begin, end).
struct AltText {
    std::size_t begin = 0, end = 0;
    markup::Block block;
};

// The result: a block over source bytes [begin, end), which the rendering
// replaces whole, with the source text of each element's delimiters.
struct InlineText {
    bool readable = false;  // false: leave the source as it is
    std::size_t begin = 0, end = 0;
    markup::Block block;
    std::vector<std::string> opens, closes;  // by markup::Element index
    std::vector<SourceAtom> atoms;           // by markup::Atom::id
    std::vector<AltText> alts;
};

// Reads one text block's events against the source they point into.
// Linear in the events and the bytes between their texts.
InlineText read_inlines(std::string_view source, const std::vector<InlineEvent>& events);

}  // namespace nllb::documents::markdown
