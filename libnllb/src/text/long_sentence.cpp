/*
 * Works greedily from left to right: each range is filled up to the limit, then its end is pulled
 * back to a clause mark if pieces remain after it.
 */
#include "text/long_sentence.h"

#include <algorithm>

#include "error.h"
#include "text/characters.h"

namespace nllb::text {
namespace {

bool ends_clause(const std::string& piece) {
    return is_clause_mark(code_point_before(piece, piece.size()).value);
}

}  // namespace

std::vector<PieceRange> cut_long_sentence(const std::vector<std::string>& pieces,
                                          std::size_t max_pieces) {
    // A limit of 0 would leave end equal to begin, and the loop below would never finish.
    if (max_pieces == 0) throw Error("a sentence part must hold at least one piece");
    std::vector<PieceRange> ranges;
    std::size_t begin = 0;
    while (begin < pieces.size()) {
        std::size_t end = std::min(pieces.size(), begin + max_pieces);
        if (end < pieces.size()) {
            // With 6 pieces, a limit of 4 and a comma ending piece 1, the ranges are [0, 2) and
            // [2, 6). The scan stops before begin + 1, so a mark on the first piece alone makes no
            // cut.
            for (std::size_t cut = end; cut > begin + 1; --cut) {
                if (ends_clause(pieces[cut - 1])) {
                    end = cut;
                    break;
                }
            }
        }
        ranges.push_back({begin, end});
        begin = end;
    }
    return ranges;
}

}  // namespace nllb::text
