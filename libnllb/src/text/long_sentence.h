// Cuts a sentence that is too long for one pass of the model into parts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nllb::text {

// Range [begin, end) of a sentence's pieces.
struct PieceRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Cuts pieces into consecutive ranges of at most max_pieces (>= 1): each ends
// after the last piece within the limit that ends with a clause mark (, ; : and
// their full-width forms) or, when the range has none, at the limit itself.
// A sentence within the limit is one range; no pieces give no range.
std::vector<PieceRange> cut_long_sentence(const std::vector<std::string>& pieces,
                                          std::size_t max_pieces);

}  // namespace nllb::text
