/*
 * Checks that translated sentences are put together in the layout of their source. Each table row
 * splits an English source, hands the spans and one translation per span to join_sentences, and
 * compares the text built for the target language. The other tests cover a wrong number of
 * translations and the joining of parts within one sentence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/sentence_joiner.h"

namespace nllb::text {
namespace {

struct JoinCase {
    std::string name;
    std::string source;
    std::vector<std::string> translations;
    std::string target;
    std::string joined;
};

// gtest prints a parameter through this operator, so a failure shows the row's name instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const JoinCase& c) { return out << c.name; }

class JoinSentences : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinSentences, KeepsTheSourceLayout) {
    const JoinCase& c = GetParam();
    // The sources in the table are English; only the target language varies, as it decides whether
    // a space stands between sentences.
    const auto sentences = split_sentences(c.source, "eng_Latn");
    EXPECT_EQ(join_sentences(c.source, sentences, c.translations, c.target), c.joined);
}

// White space at both ends is dropped. Chinese and Japanese targets lose the spaces between
// sentences but keep line breaks. An empty translation takes no place: for "a", "", "c" over "One.
// Two.\nThree." both a space and a line break lie between a and c, and the line break remains.
const JoinCase join_cases[] = {
    {"spaces_and_paragraphs", "  One. Two.\n\nThree.  ", {"a", "b", "c"}, "fra_Latn", "a b\n\nc"},
    {"white_space_kept_exactly", "One.  Two.\t Three.\r\n \nFour.", {"a", "b", "c", "d"}, "deu_Latn", "a  b\t c\r\n \nd"},
    {"chinese_joins_without_space", "One. Two.\n\nThree. Four.", {"甲。", "乙。", "丙。", "丁。"}, "zho_Hans", "甲。乙。\n\n丙。丁。"},
    {"traditional_chinese", "One. Two.", {"甲。", "乙。"}, "zho_Hant", "甲。乙。"},
    {"japanese_keeps_line_breaks", "One. Two.\nThree.", {"あ。", "い。", "う。"}, "jpn_Jpan", "あ。い。\nう。"},
    {"empty_in_the_middle", "One. Two.\nThree.", {"a", "", "c"}, "fra_Latn", "a\nc"},
    {"empty_first", "One.\n\nTwo. Three.", {"", "b", "c"}, "fra_Latn", "b c"},
    {"empty_last", "One. Two.\nThree.", {"a", "b", ""}, "fra_Latn", "a b"},
    {"all_empty", "One. Two.", {"", ""}, "fra_Latn", ""},
};

INSTANTIATE_TEST_SUITE_P(Layouts, JoinSentences, testing::ValuesIn(join_cases),
                         [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

TEST(JoinSentences, RefusesAMissingTranslation) {
    // Two sentences with one translation must throw, whatever the exception type.
    EXPECT_ANY_THROW(join_sentences("One. Two.", split_sentences("One. Two.", "eng_Latn"), {"a"}, "fra_Latn"));
}

TEST(JoinSentenceParts, UsesOneSpaceOrNoneAndSkipsEmptyParts) {
    // The empty middle part must not leave a second space.
    EXPECT_EQ(join_sentence_parts({"one,", "", "two"}, "eng_Latn"), "one, two");
    EXPECT_EQ(join_sentence_parts({"一，", "二"}, "jpn_Jpan"), "一，二");
    EXPECT_EQ(join_sentence_parts({}, "eng_Latn"), "");
}

}  // namespace
}  // namespace nllb::text
