// Puts a block's inline markup back onto its translation. A block (a
// paragraph, a heading, a table cell, a subtitle cue) is translated as its
// plain text, sentence by sentence, exactly as that text would be alone; this
// layer then gives each word of the translation the style of the source word
// the model aligned it to, and puts the inline atoms (images, marks, fields)
// back beside the words they stood beside. Every format (HTML, office
// documents, subtitles) describes its blocks this way and renders the result
// itself: this file knows no markup language.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nllb::markup {

// A byte range [begin, end) of a text.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// An inline element of the caller's (a <b>, a link, a run's properties),
// identified by its index in Block::elements. Elements are numbered in
// document order, an element before the elements it holds.
struct Element {
    // It must come back as one element around one contiguous range of words
    // (a link, anything with an id): never split, never repeated.
    bool whole = false;
};

// Styles nest no deeper than this: elements past it are left off, so that a
// projection's size stays a small multiple of its pieces' count.
inline constexpr std::size_t kMaxStyleDepth = 64;

// A run of source text and the inline elements around it.
struct Run {
    std::string text;
    std::vector<std::size_t> style;  // element indices, outermost first; empty: none
    // Kept verbatim (code, translate="no"): translated in place with the
    // sentence, then the target words aligned to it give way to this text, once.
    bool verbatim = false;
};

// An inline object that is not text (an image, a footnote mark, a field):
// it stands at a byte offset of the plain text and contributes no text.
struct Atom {
    std::size_t offset = 0;          // in plain_text(block); atoms are sorted by it
    std::size_t id = 0;              // the caller's
    std::vector<std::size_t> style;  // the elements around it in the source
};

struct Block {
    std::vector<Run> runs;
    std::vector<Atom> atoms;
    std::vector<Element> elements;
};

// The runs' texts concatenated: what is translated.
std::string plain_text(const Block& block);

// One aligned pair: a piece of the translation and the piece of the plain text
// the model attended to most when it wrote it.
struct AlignedPiece {
    ByteRange target;  // bytes of Translation::text
    ByteRange source;  // bytes of plain_text(block)
};

// A sentence of the plain text and where its translation stands.
struct SentencePair {
    ByteRange source;
    ByteRange target;
};

// The plain text's translation as the translator gave it.
struct Translation {
    std::string text;
    std::vector<AlignedPiece> alignment;  // any order; may be empty (no alignment)
    std::vector<SentencePair> sentences;  // in order; may be empty
};

// One piece of the projected block: text with its style, or an atom.
struct Piece {
    bool is_atom = false;
    std::string text;                // text pieces only
    std::vector<std::size_t> style;  // outermost first
    std::size_t atom = 0;            // atom pieces: Atom::id
};

struct Projection {
    std::vector<Piece> pieces;
    // Set when the alignment could not place the styles (none given, or a
    // style's words aligned to nothing): the block then has the style of its
    // first run with visible text throughout and its atoms at the ends of
    // their sentences. Callers report it (a log line, a warning count).
    bool fell_back = false;
};

// Projects the block's markup onto its translation. Guarantees, for any
// input (alignments out of range, overlapping, to nothing, out of order):
// the text pieces joined are translation.text with the target words aligned
// to verbatim runs replaced by those runs' texts (and the text of a verbatim
// run no word was aligned to inserted, with a space on a side that needs one);
// with no verbatim run, or when it fell back, exactly translation.text; every
// atom appears exactly once, in the order of Block::atoms; each piece's style
// lists elements in document order that are nested so in the source (an
// element after one it was inside); a whole element covers one contiguous
// range of pieces, all with the same elements outside it, so a writer that
// opens and closes elements as the style changes from piece to piece writes
// it once. An atom's piece has the longest prefix of its source style that
// keeps those rules, inside the whole elements whose range it falls in.
// A style that contradicts the nesting an earlier one gave (runs first, then
// atoms) is cut before the element that contradicts it. Linear in the sizes
// of block and translation, up to a log factor. The rules in detail are in
// markup_projection.cpp.
Projection project(const Block& block, const Translation& translation);

// A document's blocks projected onto their translations (one for each, in
// order), and how many of them fell back.
struct BlockProjections {
    std::vector<Projection> projections;
    std::size_t fell_back = 0;
};
BlockProjections project_blocks(const std::vector<Block>& blocks, const std::vector<Translation>& translations);
// The same with block i's translation asked for when its turn comes and
// dropped once projected, so that a long document holds the projections and
// one block's alignment, not every block's alignment at once.
BlockProjections project_blocks(const std::vector<Block>& blocks,
                                const std::function<Translation(std::size_t block)>& translation_of);

}  // namespace nllb::markup
