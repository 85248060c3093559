// Sentences that run over several subtitle cues. Such cues are translated
// together as one block, so that the model reads the sentence whole; this
// file says where a cue's text ends a sentence, and shares the block's
// projected translation out over its cues again.
//
// The cues of a block are separated in its plain text by an atom each (a
// boundary). The projection puts a boundary after the target words aligned
// to the source words before it, which is the share the alignment gives
// each cue; with no alignment (the projection fell back) the words are
// shared by the cues' source lengths instead. Either way a cue is cut only
// between words, and a cue gets at least one word while there are words
// enough, since a cue left empty would lose its place on the screen.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::documents {

// Whether the text (a cue's plain text) ends with sentence-final punctuation
// (. ! ? … and the full stops of other scripts), possibly followed by closing
// quotes or brackets and white space.
bool ends_sentence(std::string_view text);

// How a block's atoms belong to its cues.
struct CueLayout {
    static constexpr std::size_t kBoundary = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> text_sizes;  // per cue: bytes of its plain text
    std::vector<std::size_t> atom_cues;   // by markup::Atom::id: its cue, or kBoundary
    std::vector<bool> breaks;             // by markup::Atom::id: a line break inside its cue
};

// The pieces of each cue (one list per cue of the layout, boundaries left
// out): text pieces cut at word starts, each cue's own atoms in the order the
// projection gave them, those that came right after its boundary first.
// Linear in the projection's size, up to a log factor.
std::vector<std::vector<markup::Piece>> share_over_cues(const markup::Projection& projection,
                                                        const CueLayout& layout);

}  // namespace nllb::documents
