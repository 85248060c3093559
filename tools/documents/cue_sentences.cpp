#include "documents/cue_sentences.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "markup/text_scan.h"

namespace nllb::documents {
namespace {

bool is_final_stop(char32_t code) {
    static constexpr std::u32string_view kStops =
        U".!?\u2026\u203C\u2047\u2048\u2049"  // . ! ? … ‼ ⁇ ⁈ ⁉
        U"\u3002\uFF01\uFF0E\uFF1F\uFF61"     // CJK and full-width stops
        U"\u0589\u061F\u06D4\u0964\u0965"     // Armenian, Arabic, Urdu, Devanagari
        U"\u104B\u1362\u1367\u1368\u17D4";    // Myanmar, Ethiopic, Khmer
    return kStops.find(code) != std::u32string_view::npos;
}

bool is_closing_mark(char32_t code) {
    static constexpr std::u32string_view kClosing =
        U"\"')]}\u00BB\u2019\u201D\u203A\u3009\u300B\u300D\u300F\u3011\uFF02\uFF07\uFF09\uFF3D\uFF5D";
    return kClosing.find(code) != std::u32string_view::npos;
}

// Character starts where a word of an unspaced script may be cut: not
// before closing punctuation nor after opening punctuation, so that a cue
// never starts with "。" or ends with "「".
std::vector<std::size_t> cut_points(std::string_view text) {
    std::vector<std::size_t> points;
    char32_t previous = 0;
    for (std::size_t at = 0; at < text.size();) {
        const markup::DecodedChar current = markup::decode_char(text, at);
        if (!markup::closes_phrase(current.code) && !markup::opens_phrase(previous)) points.push_back(at);
        previous = current.code;
        at += current.size;
    }
    return points;
}

// Moves the cuts (words before each boundary) so that they do not decrease
// and every cue keeps a word while there are words enough.
void keep_every_cue(std::vector<std::size_t>& cuts, std::size_t words) {
    std::size_t previous = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::size_t cues_after = cuts.size() - k;
        const std::size_t highest = words > cues_after ? words - cues_after : 0;
        // With fewer words than cues, the first cues get one each.
        const std::size_t cut = std::max(std::min(std::max(cuts[k], previous), std::max(highest, previous)),
                                         std::min(previous + 1, words));
        cuts[k] = previous = cut;
    }
}

}  // namespace

bool ends_sentence(std::string_view text) {
    bool final = false;
    for (std::size_t at = 0; at < text.size();) {
        const markup::DecodedChar current = markup::decode_char(text, at);
        if (!markup::is_space_char(current.code) && !is_closing_mark(current.code)) final = is_final_stop(current.code);
        at += current.size;
    }
    return final;
}

std::vector<std::vector<markup::Piece>> share_over_cues(const markup::Projection& projection,
                                                        const CueLayout& layout) {
    const std::size_t cues = std::max<std::size_t>(layout.text_sizes.size(), 1);
    auto cue_of = [&](std::size_t atom) {
        return atom < layout.atom_cues.size() ? layout.atom_cues[atom] : CueLayout::kBoundary;
    };
    auto is_break = [&](std::size_t atom) { return atom < layout.breaks.size() && layout.breaks[atom]; };
    std::string text;
    std::vector<std::size_t> boundary_offsets;
    for (const markup::Piece& piece : projection.pieces) {
        if (!piece.is_atom)
            text += piece.text;
        else if (cue_of(piece.atom) == CueLayout::kBoundary)
            boundary_offsets.push_back(text.size());
    }
    const std::vector<markup::ByteRange> words = markup::split_words(text, cut_points(text));

    std::vector<std::size_t> cuts(cues - 1);
    std::size_t total = 0;
    for (const std::size_t size : layout.text_sizes) total += size;
    std::size_t before = 0;  // source bytes of the cues before the boundary
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        before += layout.text_sizes[k];
        if (projection.fell_back || k >= boundary_offsets.size()) {
            const double share = total == 0 ? 0.0 : static_cast<double>(before) / static_cast<double>(total);
            cuts[k] = static_cast<std::size_t>(share * static_cast<double>(words.size()) + 0.5);
        } else {
            const auto first_after =
                std::lower_bound(words.begin(), words.end(), boundary_offsets[k],
                                 [](const markup::ByteRange& word, std::size_t offset) { return word.begin < offset; });
            cuts[k] = static_cast<std::size_t>(first_after - words.begin());
        }
    }
    keep_every_cue(cuts, words.size());
    std::vector<std::size_t> cut_bytes;  // where each cue after the first starts in text
    cut_bytes.reserve(cuts.size());
    for (const std::size_t cut : cuts) cut_bytes.push_back(cut < words.size() ? words[cut].begin : text.size());

    // A cue's atoms that stood right after its boundary, before any word
    // (a position override, a speaker's tag), stay at its start even when
    // words of the cue before it come to it.
    std::vector<std::vector<markup::Piece>> leading(cues);
    std::vector<std::vector<markup::Piece>> shares(cues);
    std::size_t cue = 0;
    std::size_t offset = 0;                 // of the piece in text
    std::size_t after_boundary = cues;      // the cue whose boundary came last, until a word
    std::size_t boundaries_seen = 0;
    for (const markup::Piece& piece : projection.pieces) {
        if (piece.is_atom) {
            const std::size_t owner = cue_of(piece.atom);
            if (owner == CueLayout::kBoundary) {
                after_boundary = std::min(++boundaries_seen, cues - 1);
            } else {
                const std::size_t own = std::min(owner, cues - 1);
                const bool at_start = own == after_boundary && !is_break(piece.atom);
                (at_start ? leading : shares)[own].push_back(piece);
            }
            continue;
        }
        if (markup::has_visible_text(piece.text)) after_boundary = cues;
        for (std::size_t begin = 0; begin < piece.text.size();) {
            while (cue < cut_bytes.size() && cut_bytes[cue] <= offset + begin) ++cue;
            const std::size_t end =
                cue < cut_bytes.size() ? std::min(piece.text.size(), cut_bytes[cue] - offset) : piece.text.size();
            markup::Piece share;
            share.text = piece.text.substr(begin, end - begin);
            share.style = piece.style;
            shares[cue].push_back(std::move(share));
            begin = end;
        }
        offset += piece.text.size();
    }
    for (std::size_t c = 0; c < cues; ++c) {
        if (leading[c].empty()) continue;
        leading[c].insert(leading[c].end(), std::make_move_iterator(shares[c].begin()),
                          std::make_move_iterator(shares[c].end()));
        shares[c] = std::move(leading[c]);
    }
    return shares;
}

}  // namespace nllb::documents
