// The splitting rules as a table: one row per rule, per language where the
// languages differ, and the line and white-space layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/characters.h"
#include "text/sentence_splitter.h"

namespace nllb::text {
namespace {

// One row of the table: the language code selects the rules for the text, and sentences lists the
// expected results in order, without the white space around them. An empty list means that the
// text holds no sentence.
struct SplitCase {
    std::string name;
    std::string language;
    std::string text;
    std::vector<std::string> sentences;
};

// Lets gtest print a row by its name when a case fails.
std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }

// Spans are byte offsets into the text with an exclusive end. Comparing the cut-out strings
// instead of the offsets keeps the table readable and makes a failure show the sentence that came
// out wrong.
std::vector<std::string> sentence_texts(const std::string& text, const std::vector<TextSpan>& spans) {
    std::vector<std::string> texts;
    for (const TextSpan& span : spans) texts.push_back(text.substr(span.begin, span.end - span.begin));
    return texts;
}

// True for an empty text too, which the caller relies on: Chinese sentences often follow each
// other with nothing between them, so the gap is empty.
bool all_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = code_point_at(text, pos);
        if (!is_white_space(c.value)) return false;
        // Steps by whole characters, because white space such as U+3000 takes three bytes. Inside
        // the text an invalid byte counts as length 1, so the loop moves on from any input.
        pos += c.length;
    }
    return true;
}

// Holds no state of its own; it only ties the test body below to the rows of split_cases.
class SplitSentences : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitSentences, FindsTheSentencesAndOnlyWhiteSpaceBetweenThem) {
    const SplitCase& c = GetParam();
    const auto spans = split_sentences(c.text, c.language);
    // Compares the list as a whole, so a missing, extra or misplaced cut fails here before the
    // gaps are looked at.
    EXPECT_EQ(sentence_texts(c.text, spans), c.sentences);
    // Everything outside the sentences is white space, so joining can keep it
    // and nothing of the text is lost.
    std::size_t previous_end = 0;
    // For "  Hello.   World.  " the spans are 2 to 8 and 11 to 17, so the gaps checked are 0 to 2
    // and 8 to 11 here and 17 to 19 after the loop.
    for (const TextSpan& span : spans) {
        // An empty span is an error: a splitter may not report a sentence without text.
        ASSERT_LT(span.begin, span.end);
        // Spans must be in order and may touch but not overlap. This has to stop the test, because
        // the unsigned subtraction in the next check would wrap round if a span began before the
        // previous end.
        ASSERT_LE(previous_end, span.begin);
        EXPECT_TRUE(all_white_space(std::string_view(c.text).substr(previous_end, span.begin - previous_end)));
        previous_end = span.end;
    }
    // Covers the text after the last sentence. When no sentence was found previous_end is still 0,
    // so the whole text must be white space, as in the row only_white_space.
    EXPECT_TRUE(all_white_space(std::string_view(c.text).substr(previous_end)));
}

// Several rows work as pairs that mark the edge of a rule. "3. Oktober" stays whole in German,
// while "Call 3. Not 4." is cut in English; "Sra." continues a sentence in Portuguese but ends one
// in English. An ellipsis ends a sentence before "Then" but not before "maybe". In Chinese an
// ASCII full stop cuts without a space after it, yet not inside 3.5. A closing quote stays with
// its sentence, and a quote followed directly by more Chinese or Japanese text does not end one.
// Change a rule with both sides of its pair in view.
const SplitCase split_cases[] = {
    // Layout.
    {"empty", "eng_Latn", "", {}},
    {"only_white_space", "eng_Latn", " \t\n\r\n \u3000 ", {}},
    {"no_final_punctuation", "eng_Latn", "Hello world", {"Hello world"}},
    {"three_sentences", "eng_Latn", "Hello world. How are you? I am fine!",
     {"Hello world.", "How are you?", "I am fine!"}},
    {"surrounding_white_space", "eng_Latn", "  Hello.   World.  ", {"Hello.", "World."}},
    {"line_break_ends_a_sentence", "eng_Latn", "First line\nSecond line", {"First line", "Second line"}},
    {"paragraphs_and_blank_lines", "eng_Latn", "One. Two.\n\n  \nThree.\r\nFour", {"One.", "Two.", "Three.", "Four"}},
    {"line_break_after_abbreviation", "eng_Latn", "Ask Dr.\nSmith", {"Ask Dr.", "Smith"}},
    {"unicode_line_separator", "eng_Latn", "One\u2028Two", {"One", "Two"}},
    // Punctuation runs and closing marks.
    {"question_and_exclamation", "eng_Latn", "Really?! Yes!!! No?", {"Really?!", "Yes!!!", "No?"}},
    {"closing_quote", "eng_Latn", "He said \"Stop.\" Then he left.", {"He said \"Stop.\"", "Then he left."}},
    {"closing_bracket", "eng_Latn", "(This is it.) Next one.", {"(This is it.)", "Next one."}},
    {"curly_quotes", "eng_Latn", "\u201CGo.\u201D She went.", {"\u201CGo.\u201D", "She went."}},
    {"lowercase_continues", "eng_Latn", "\"Stop!\" he said. Then he left.", {"\"Stop!\" he said.", "Then he left."}},
    // Numbers, URLs and addresses.
    {"decimal_number", "eng_Latn", "It costs 3.5 dollars. It rose to 1.000 units.",
     {"It costs 3.5 dollars.", "It rose to 1.000 units."}},
    {"number_at_sentence_end", "eng_Latn", "I counted 42. Then I stopped.", {"I counted 42.", "Then I stopped."}},
    {"list_marker", "eng_Latn", "1. Buy milk\n2. Call home", {"1. Buy milk", "2. Call home"}},
    {"url", "eng_Latn", "See https://example.com/a.b?c=1!x now. Then call.",
     {"See https://example.com/a.b?c=1!x now.", "Then call."}},
    {"url_at_sentence_end", "eng_Latn", "Visit www.example.com. It is new.", {"Visit www.example.com.", "It is new."}},
    {"email", "eng_Latn", "Write to john.doe@example.org. He answers.",
     {"Write to john.doe@example.org.", "He answers."}},
    // Abbreviations and initials.
    {"eng_title", "eng_Latn", "Dr. Smith arrived. Mr. Brown left.", {"Dr. Smith arrived.", "Mr. Brown left."}},
    {"eng_dotted", "eng_Latn", "The U.S. Army is big. Fruit, e.g. Apples, is good.",
     {"The U.S. Army is big.", "Fruit, e.g. Apples, is good."}},
    {"eng_initials", "eng_Latn", "J. R. R. Tolkien wrote it. Many read it.", {"J. R. R. Tolkien wrote it.", "Many read it."}},
    {"eng_month", "eng_Latn", "It opens Jan. 5 at noon. Come.", {"It opens Jan. 5 at noon.", "Come."}},
    {"spa_titles_and_marks", "spa_Latn", "El Sr. García llegó. ¿Vienes? ¡Sí!", {"El Sr. García llegó.", "¿Vienes?", "¡Sí!"}},
    {"spa_multi_word", "spa_Latn", "Vive en EE. UU. Desde hace años. Frutas, p. ej. Manzanas.",
     {"Vive en EE. UU. Desde hace años.", "Frutas, p. ej. Manzanas."}},
    {"fra_titles", "fra_Latn", "M. Dupont est là. Mme Durand attend.", {"M. Dupont est là.", "Mme Durand attend."}},
    {"fra_multi_word", "fra_Latn", "Des fruits, p. ex. Pommes. C'est bon.", {"Des fruits, p. ex. Pommes.", "C'est bon."}},
    {"deu_dotted_and_spaced", "deu_Latn", "Das ist z.B. Wasser. Das ist z. B. Saft. Gut.",
     {"Das ist z.B. Wasser.", "Das ist z. B. Saft.", "Gut."}},
    {"deu_ordinal", "deu_Latn", "Am 3. Oktober ist Feiertag. Wir feiern.", {"Am 3. Oktober ist Feiertag.", "Wir feiern."}},
    {"deu_title", "deu_Latn", "Dr. Müller kommt. Prof. Weber nicht.", {"Dr. Müller kommt.", "Prof. Weber nicht."}},
    {"ordinal_only_in_german", "eng_Latn", "Call 3. Not 4.", {"Call 3.", "Not 4."}},
    {"por_titles", "por_Latn", "O Sr. Silva chegou. A Dra. Costa esperou.", {"O Sr. Silva chegou.", "A Dra. Costa esperou."}},
    {"rus_abbreviations", "rus_Cyrl", "Проф. Иванов живёт в г. Москва. Это т.е. Пример. Да.",
     {"Проф. Иванов живёт в г. Москва.", "Это т.е. Пример.", "Да."}},
    {"rus_lowercase_continues", "rus_Cyrl", "Он пришёл. а потом ушёл. Всё.", {"Он пришёл. а потом ушёл.", "Всё."}},
    {"table_is_per_language", "eng_Latn", "It is the Sra. Come.", {"It is the Sra.", "Come."}},
    // Ellipses.
    {"ellipsis_inside", "eng_Latn", "I was thinking... maybe not. Fine.", {"I was thinking... maybe not.", "Fine."}},
    {"ellipsis_character_inside", "eng_Latn", "Wait\u2026 what? Nothing.", {"Wait\u2026 what?", "Nothing."}},
    {"ellipsis_at_end", "eng_Latn", "It ended... Then we left.", {"It ended...", "Then we left."}},
    {"ellipsis_opening", "eng_Latn", "...and then it rained.", {"...and then it rained."}},
    // Chinese and Japanese.
    {"zho_full_width", "zho_Hans", "我喜欢狗。你呢？我也是！", {"我喜欢狗。", "你呢？", "我也是！"}},
    {"zho_ascii_marks", "zho_Hans", "你好!价格是3.5元.他呢?", {"你好!", "价格是3.5元.", "他呢?"}},
    {"zho_ellipsis_inside", "zho_Hans", "我想……也许吧。好。", {"我想……也许吧。", "好。"}},
    {"zho_quote_cited", "zho_Hans", "他说：\u201C好。\u201D然后走了。", {"他说：\u201C好。\u201D然后走了。"}},
    {"jpn_sentences", "jpn_Jpan", "今日は晴れです。明日は雨です。", {"今日は晴れです。", "明日は雨です。"}},
    {"jpn_quote_cited", "jpn_Jpan", "「こんにちは。」と彼は言った。「元気？」「はい。」",
     {"「こんにちは。」と彼は言った。", "「元気？」", "「はい。」"}},
};

// The row name becomes part of the test name, so it must be unique and made of ASCII letters,
// digits and underscores only; a duplicate or a space makes gtest reject the suite.
INSTANTIATE_TEST_SUITE_P(Rules, SplitSentences, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(SplitSentencesInput, InvalidUtf8AndUnknownLanguagesAreSafe) {
    // Three kinds of broken input: a lead byte without its continuation, two bytes that can start
    // nothing, and a three-byte sequence cut off by the end of the text.
    const std::string broken = "Bad \xC3 byte. \xFF\xFE Next.\xE2\x80";
    // No language has this code, so only rules that need no table of their own can apply, and the
    // text must still be cut after "byte.".
    const auto spans = split_sentences(broken, "xyz_Abcd");
    // Stops the test on another count, since spans[1] is read next.
    ASSERT_EQ(spans.size(), 2u);
    // The second sentence runs from byte 12 to the end at 22. The invalid bytes at its start do
    // not keep the cut from being made, and the two at its end stay in the sentence, so no byte of
    // the input is lost.
    EXPECT_EQ(broken.substr(spans[1].begin, spans[1].end - spans[1].begin), "\xFF\xFE Next.\xE2\x80");
}

}  // namespace
}  // namespace nllb::text
