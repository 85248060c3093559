/*
 * Checks that cut_long_sentence divides a list of pieces into consecutive ranges no longer than a
 * limit, with a cut right after a clause mark where one is in reach. pieces() builds the input and
 * ranges() turns the result into index pairs, so an expectation reads as a list of half-open begin
 * and end positions.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "text/long_sentence.h"

namespace nllb::text {
namespace {

// count pieces "▁w"; the listed positions hold the given clause pieces instead.
std::vector<std::string> pieces(std::size_t count,
                                const std::vector<std::pair<std::size_t, std::string>>& marks = {}) {
    std::vector<std::string> result(count, "\xE2\x96\x81w");
    // Positions must lie below count, since the vector does not grow here.
    for (const auto& [position, piece] : marks) result[position] = piece;
    return result;
}

std::vector<std::pair<std::size_t, std::size_t>> ranges(const std::vector<PieceRange>& cut) {
    std::vector<std::pair<std::size_t, std::size_t>> result;
    for (const PieceRange& range : cut) result.emplace_back(range.begin, range.end);
    return result;
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(CutLongSentence, KeepsASentenceWithinTheLimitWhole) {
    EXPECT_EQ(ranges(cut_long_sentence(pieces(200), 200)), (Ranges{{0, 200}}));
    // No pieces give no range at all, not one empty range.
    EXPECT_EQ(ranges(cut_long_sentence(pieces(0), 200)), Ranges{});
}

TEST(CutLongSentence, CutsAfterTheLastClauseMarkWithinTheLimit) {
    // The window 0 to 200 holds marks at 100 and 150; the later one wins and stays with its
    // clause, so the cut is at 151. From there the mark at 250 is in reach, and the 199 pieces
    // after it fit whole.
    const auto cut = cut_long_sentence(pieces(450, {{100, ","}, {150, "\xE2\x96\x81;"}, {250, ":"}}), 200);
    EXPECT_EQ(ranges(cut), (Ranges{{0, 151}, {151, 251}, {251, 450}}));
}

TEST(CutLongSentence, FullWidthClauseMarksCount) {
    EXPECT_EQ(ranges(cut_long_sentence(pieces(12, {{4, "\xEF\xBC\x8C"}}), 10)), (Ranges{{0, 5}, {5, 12}}));
    EXPECT_EQ(ranges(cut_long_sentence(pieces(12, {{4, "\xE3\x80\x81"}}), 10)), (Ranges{{0, 5}, {5, 12}}));
}

TEST(CutLongSentence, CutsAtTheLimitWithoutAClauseMark) {
    EXPECT_EQ(ranges(cut_long_sentence(pieces(450), 200)), (Ranges{{0, 200}, {200, 400}, {400, 450}}));
    // With a limit of zero no range could take a piece, so it is refused.
    EXPECT_THROW(cut_long_sentence(pieces(3), 0), Error);
}

}  // namespace
}  // namespace nllb::text
