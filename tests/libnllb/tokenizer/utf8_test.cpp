/*
 * Checks two UTF-8 helpers against fixed byte strings: one swaps invalid bytes for U+FFFD, the
 * other finds how much of a text fits a byte limit without splitting a character. The cleaning
 * cases also fix the number of replacements, one per bad byte, so a three-byte surrogate grows to
 * nine bytes.
 */
#include "tokenizer/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace nllb {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct CleaningCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(ReplaceInvalidUtf8, KeepsValidTextAndReplacesEachInvalidByte) {
    const std::string r = kReplacement;
    // Some literals are split in two after an escape, as a hex escape would otherwise take in a
    // following letter such as b.
    const CleaningCase cases[] = {
        {"ascii", "Hello world!", "Hello world!"},
        {"two to four byte characters", "\xC3\xA7 \xE2\x82\xAC \xF0\x9F\x8D\x95 \xF4\x8F\xBF\xBF",
         "\xC3\xA7 \xE2\x82\xAC \xF0\x9F\x8D\x95 \xF4\x8F\xBF\xBF"},
        {"stray continuation bytes", "a\x80\xBF" "b", "a" + r + r + "b"},
        {"lead byte at the end", "ab\xE2\x82", "ab" + r + r},
        {"lead byte before ascii", "\xC3" "a", r + "a"},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"overlong four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"bytes that never occur", "\xFE\xFF\xF5", r + r + r},
        {"valid character after a broken one", "\xE2\x82\xE2\x82\xAC", r + r + "\xE2\x82\xAC"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_invalid_utf8(c.input), c.expected) << c.name;
    }
}

TEST(Utf8PrefixLength, CutsOnlyAtCharacterStarts) {
    const std::string text = "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8D\x95";  // a ç € 🍕: 1+2+3+4 bytes
    // The index is the byte limit, the value the length kept. Limit 5 falls inside the euro sign,
    // which starts at 3, so 3 bytes stay; limit 11 exceeds the text and keeps its 10 bytes.
    const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
    for (std::size_t max_bytes = 0; max_bytes < std::size(expected); ++max_bytes) {
        EXPECT_EQ(utf8_prefix_length(text, max_bytes), expected[max_bytes]) << max_bytes;
    }
}

}  // namespace
}  // namespace nllb
