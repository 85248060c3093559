// The one UTF-8 decoder, and its three readers held to it: the sentence
// splitter's code points, the JSON reader's strings and the tokenizer's
// input cleaning must agree on every sequence.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "format/json_reader.h"
#include "text/characters.h"

namespace nllb {
namespace {

// U+FFFD in UTF-8, three bytes long: each invalid byte of an input therefore grows to three in the
// cleaned text.
const std::string replacement = "\xEF\xBF\xBD";

struct DecodingCase {
    const char* name;
    std::string input;
    // The characters read at each step: a valid one, or U+FFFD for one invalid byte.
    std::vector<char32_t> characters;
};

// A broken sequence yields one U+FFFD per byte, not one per sequence: E2 82 before a complete E2
// 82 AC gives two of them and then the euro sign. The limits come in pairs, such as F4 8F BF BF,
// the last valid character, and F4 90 80 80, one above it. Some literals are split because a hex
// escape would swallow a following "a" or "b" as another digit.
const DecodingCase decoding_cases[] = {
    {"ascii", "Hi!", {U'H', U'i', U'!'}},
    {"empty", "", {}},
    {"two to four bytes, the last the highest value",
     "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8D\x95\xF4\x8F\xBF\xBF", {U'\u00E7', U'\u20AC', U'\U0001F355', U'\U0010FFFF'}},
    {"lowest values of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", {U'\u0080', U'\u0800', U'\U00010000'}},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {U'\uD7FF', U'\uE000'}},
    {"stray continuation bytes", "a\x80\xBF" "b", {U'a', U'\uFFFD', U'\uFFFD', U'b'}},
    {"sequence cut by the end", "ab\xE2\x82", {U'a', U'b', U'\uFFFD', U'\uFFFD'}},
    {"sequence cut by ascii", "\xC3" "a", {U'\uFFFD', U'a'}},
    {"overlong two bytes", "\xC0\xAF", {U'\uFFFD', U'\uFFFD'}},
    {"overlong three bytes", "\xE0\x80\xAF", {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {U'\uFFFD', U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"high surrogate", "\xED\xA0\x80", {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"low surrogate", "\xED\xBF\xBF", {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {U'\uFFFD', U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"bytes that start nothing", "\xFE\xFF\xF5\xC1", {U'\uFFFD', U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
    {"valid character after a broken one", "\xE2\x82\xE2\x82\xAC", {U'\uFFFD', U'\uFFFD', U'\u20AC'}},
};

// U+FFFD in a case's list stands for one invalid byte unless the input spells
// U+FFFD itself, which no case does.
std::string expected_cleaning(const DecodingCase& c) {
    // Builds the cleaned text from the case's list. For "ab" with E2 82 after it, the two letters
    // are copied and each byte becomes a U+FFFD, eight bytes in total.
    std::string out;
    std::size_t pos = 0;
    for (const char32_t character : c.characters) {
        if (character == U'\uFFFD') {
            out += replacement;
            ++pos;
        } else {
            // The list holds values, not lengths, so the length comes from the decoder under test;
            // the decoder itself is checked against the list separately.
            const std::size_t length = decode_utf8(c.input, pos).length;
            out += c.input.substr(pos, length);
            pos += length;
        }
    }
    return out;
}

TEST(Utf8, EveryReaderAgreesWithTheDecoder) {
    for (const DecodingCase& c : decoding_cases) {
        SCOPED_TRACE(c.name);
        const bool valid = std::find(c.characters.begin(), c.characters.end(), U'\uFFFD') == c.characters.end();

        std::vector<char32_t> decoded;
        std::vector<char32_t> split;
        for (std::size_t pos = 0; pos < c.input.size();) {
            const Utf8Char character = decode_utf8(c.input, pos);
            // Length 0 is how the decoder reports an invalid byte, and the value is then not
            // looked at.
            decoded.push_back(character.length == 0 ? U'\uFFFD' : character.value);
            const text::CodePoint code_point = text::code_point_at(c.input, pos);
            split.push_back(code_point.value);
            // Where the decoder says 0, the splitter's reader must say 1. This has to stop the
            // test: the loop advances by this length, and a 0 would keep it at the same byte
            // forever.
            ASSERT_EQ(code_point.length, character.length == 0 ? 1u : character.length);
            pos += code_point.length;
        }
        EXPECT_EQ(decoded, c.characters);
        EXPECT_EQ(split, c.characters);
        EXPECT_EQ(is_valid_utf8(c.input), valid);
        EXPECT_EQ(replace_invalid_utf8(c.input), expected_cleaning(c));
        if (valid) {
            // The input goes between the quotes unescaped, which works because no case holds a
            // quote, a backslash or a control character below U+0020. A new case must keep to
            // that.
            EXPECT_EQ(parse_json_string_array("[\"" + c.input + "\"]"), std::vector<std::string>{c.input});
        } else {
            // The JSON reader refuses invalid bytes, where the cleaning function replaces them.
            EXPECT_THROW(parse_json_string_array("[\"" + c.input + "\"]"), Error);
        }
    }
}

TEST(Utf8, DecodingPastTheEndReadsNothing) {
    EXPECT_EQ(decode_utf8("ab", 2).length, 0u);
    EXPECT_EQ(decode_utf8("ab", 7).length, 0u);
    // Here 0 can only mean the end, as an invalid byte inside the text has length 1.
    EXPECT_EQ(text::code_point_at("ab", 2).length, 0u);
}

TEST(Utf8PrefixLength, CutsOnlyAtCharacterStarts) {
    const std::string text = "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8D\x95";  // a ç € 🍕: 1+2+3+4 bytes
    // Indexed by the byte limit. A limit of 2 falls inside the two bytes of ç, so only the "a"
    // fits and the result is 1; limits 6 to 9 stop before the four-byte character. A limit of 11
    // exceeds the text and gives its full length, 10.
    const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
    for (std::size_t max_bytes = 0; max_bytes < std::size(expected); ++max_bytes) {
        EXPECT_EQ(utf8_prefix_length(text, max_bytes), expected[max_bytes]) << max_bytes;
    }
}

}  // namespace
}  // namespace nllb
