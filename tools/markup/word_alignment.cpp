#include "markup/word_alignment.h"

#include <algorithm>

#include "markup/text_scan.h"

namespace nllb::markup {

namespace {

// Clamps a range to a text of `size` bytes; false when nothing is left of it.
bool clamp(ByteRange& range, std::size_t size) {
    range.end = std::min(range.end, size);
    return range.begin < range.end;
}

// For each offset of text, how many of the bytes before it belong to
// characters that are not white space.
std::vector<std::size_t> visible_bytes_before(std::string_view text) {
    std::vector<std::size_t> before(text.size() + 1, 0);
    for (std::size_t at = 0; at < text.size();) {
        const DecodedChar current = decode_char(text, at);
        const std::size_t visible = is_space_char(current.code) ? 0 : 1;
        const std::size_t end = std::min(at + std::max<std::size_t>(current.size, 1), text.size());
        for (; at < end; ++at) before[at + 1] = before[at] + visible;
    }
    return before;
}

// A pair whose source side is white space only names no word: the target
// word would take the style of the white space's run, an element no visible
// text of the source put there (an empty link, a bookmark), which then
// crosses the elements of the words around it and can cost one of them.
std::vector<AlignedPiece> usable_pieces(const Translation& translation, std::string_view source) {
    const std::vector<std::size_t> visible = visible_bytes_before(source);
    std::vector<AlignedPiece> pieces;
    for (AlignedPiece piece : translation.alignment) {
        if (clamp(piece.target, translation.text.size()) && clamp(piece.source, source.size()) &&
            visible[piece.source.end] > visible[piece.source.begin]) {
            pieces.push_back(piece);
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const AlignedPiece& a, const AlignedPiece& b) {
                         return a.target.begin < b.target.begin;
                     });
    return pieces;
}

std::vector<std::size_t> boundaries(const std::vector<AlignedPiece>& pieces,
                                    ByteRange AlignedPiece::*side) {
    std::vector<std::size_t> points;
    points.reserve(2 * pieces.size());
    for (const AlignedPiece& piece : pieces) {
        points.push_back((piece.*side).begin);
        points.push_back((piece.*side).end);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// The first word ending after `byte`.
std::size_t first_word_ending_after(const std::vector<ByteRange>& words, std::size_t byte) {
    return static_cast<std::size_t>(
        std::partition_point(words.begin(), words.end(),
                             [byte](const ByteRange& word) { return word.end <= byte; }) -
        words.begin());
}

// How many words start before `byte`.
std::size_t words_starting_before(const std::vector<ByteRange>& words, std::size_t byte) {
    return static_cast<std::size_t>(
        std::partition_point(words.begin(), words.end(),
                             [byte](const ByteRange& word) { return word.begin < byte; }) -
        words.begin());
}

}  // namespace

WordAlignment::WordAlignment(std::string_view source, const Translation& translation)
    : pieces_(usable_pieces(translation, source)),
      target_words_(split_words(translation.text, boundaries(pieces_, &AlignedPiece::target))),
      source_words_(split_words(source, boundaries(pieces_, &AlignedPiece::source))) {
    map_target_words_to_source();
    map_source_words_to_target();
}

WordAlignment::SourcePoint WordAlignment::source_point(const ByteRange& source) const {
    const std::size_t word = first_word_ending_after(source_words_, source.begin);
    if (word < source_words_.size() && source_words_[word].begin < source.end) {
        return {std::max(source_words_[word].begin, source.begin), word};
    }
    return {source.begin, kNone};  // the piece is white space only
}

void WordAlignment::map_target_words_to_source() {
    // Pieces are sorted by where they start; one that ends before a word
    // begins can cover no later word either, so a single front index walks
    // them once for all words.
    source_bytes_.assign(target_words_.size(), kNone);
    std::size_t front = 0;
    for (std::size_t w = 0; w < target_words_.size(); ++w) {
        const ByteRange& word = target_words_[w];
        while (front < pieces_.size() && pieces_[front].target.end <= word.begin) ++front;
        if (front < pieces_.size() && pieces_[front].target.begin < word.end) {
            source_bytes_[w] = source_point(pieces_[front].source).byte;
        }
    }
}

void WordAlignment::map_source_words_to_target() {
    last_target_word_.assign(source_words_.size(), kNone);
    for (const AlignedPiece& piece : pieces_) {
        const std::size_t source_word = source_point(piece.source).word;
        const std::size_t first = first_word_ending_after(target_words_, piece.target.begin);
        const std::size_t after_last = words_starting_before(target_words_, piece.target.end);
        if (source_word == kNone || first >= after_last) continue;
        std::size_t& last = last_target_word_[source_word];
        if (last == kNone || after_last - 1 > last) last = after_last - 1;
    }
    // Each source word then stands for the nearest aligned one at or before it.
    for (std::size_t w = 1; w < last_target_word_.size(); ++w) {
        if (last_target_word_[w] == kNone) last_target_word_[w] = last_target_word_[w - 1];
    }
}

std::size_t WordAlignment::source_word_before(std::size_t offset) const {
    const std::size_t count = words_starting_before(source_words_, offset);
    return count == 0 ? kNone : count - 1;
}

std::size_t WordAlignment::target_word_before(std::size_t offset) const {
    const std::size_t word = source_word_before(offset);
    return word == kNone ? kNone : last_target_word_[word];
}

bool WordAlignment::space_before(std::size_t offset) const {
    const std::size_t word = source_word_before(offset);
    return word != kNone && source_words_[word].end < offset;
}

}  // namespace nllb::markup
