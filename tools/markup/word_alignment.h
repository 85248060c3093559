// The alignment read at the level of words: which source byte each target
// word's first piece points at, and which target word stands for the source
// text before a position. Pairs out of range are clamped to their texts;
// pairs that are then empty or reversed are ignored, and so are pairs whose
// source side is white space only.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "markup/markup_projection.h"

namespace nllb::markup {

class WordAlignment {
public:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    WordAlignment(std::string_view source, const Translation& translation);

    // Whether no pair points from a target byte to a source byte.
    bool empty() const { return pieces_.empty(); }

    // Words split at white space and, in unspaced scripts, at the pieces'
    // boundaries on that side.
    const std::vector<ByteRange>& target_words() const { return target_words_; }

    // The source byte the word's first piece (the one starting first in the
    // translation, then the first given) points at: the piece's first byte
    // that is not white space, so that a piece that took in the space before
    // its word belongs to that word's run. kNone for a word no piece covers.
    std::size_t source_byte(std::size_t target_word) const { return source_bytes_[target_word]; }

    // The last target word aligned to the nearest source word starting before
    // `offset` that any target word is aligned to; kNone when there is none.
    std::size_t target_word_before(std::size_t offset) const;

    // Whether white space stands between the source word before `offset` and
    // `offset` (an image after a space, not a mark glued to its word).
    bool space_before(std::size_t offset) const;

private:
    struct SourcePoint {
        std::size_t byte = 0;
        std::size_t word = kNone;
    };

    SourcePoint source_point(const ByteRange& source) const;
    void map_target_words_to_source();
    void map_source_words_to_target();
    std::size_t source_word_before(std::size_t offset) const;

    std::vector<AlignedPiece> pieces_;  // usable, by target begin, then given order
    std::vector<ByteRange> target_words_;
    std::vector<ByteRange> source_words_;
    std::vector<std::size_t> source_bytes_;      // per target word
    std::vector<std::size_t> last_target_word_;  // per source word, or kNone
};

}  // namespace nllb::markup
