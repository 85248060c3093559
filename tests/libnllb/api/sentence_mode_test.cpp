// Sentence mode through the public functions on the tiny fixture model: a
// text gives its sentences' own translations in its layout, nothing dropped,
// and a text of too many sentences is refused rather than cut.
#include <string>
#include <utility>
#include <vector>

#include "c_api_test_support.h"

namespace nllb_test {
namespace {

// Expected results come from the library itself: the sample sentences are translated one at a
// time, joined with the layout a text should keep, and compared with one call on the whole text.
// The first fixture runs its tests at beam sizes 1 and 4, the second tests the number of sentences
// with greedy search and short outputs. Both load a model for each test and release it afterwards.
// Tests edit the fixture's options between calls, so the order of a change and a call decides
// which mode a result belongs to.
const std::vector<std::string> sample_sentences = {
    "Hello world!", "This is a test.", "The quick brown fox jumps over the lazy dog."};

// The parameter is the beam size. GoogleTest builds a new object for each test and parameter, so
// an option changed in one test does not reach the next.
class SentenceMode : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        handle = nllb_init(model_dir("model-f32").c_str(), spm_file().c_str());
        ASSERT_NE(handle, nullptr);
        nllb_default_options(&options);
        options.beam_size = GetParam();
        options.max_decoding_length = 32;
    }
    void TearDown() override { nllb_uninit(handle); }

    // Uses the fixture's options as they stand at the call. Requiring the status to equal the
    // text's size in bytes rules out both an error, which is negative, and a text that was cut
    // short.
    std::string translated(const std::string& text, const char* target = "fra_Latn") {
        const CallResult result = translate(handle, text.c_str(), "eng_Latn", target, &options, 1 << 16);
        EXPECT_EQ(result.status, static_cast<int32_t>(result.text.size())) << text;
        return result.text;
    }

    std::vector<std::string> each_alone(const char* target = "fra_Latn") {
        std::vector<std::string> results;
        for (const std::string& sentence : sample_sentences) results.push_back(translated(sentence, target));
        return results;
    }

    void* handle = nullptr;
    nllb_options options{};
};

TEST_P(SentenceMode, ASentenceTextGivesEachSentenceAloneJoined) {
    const auto alone = each_alone();
    // An empty translation would weaken the comparison below, which would then check little more
    // than the separators.
    for (const auto& translation : alone) ASSERT_FALSE(translation.empty());
    // One space and two spaces are used on purpose: the gap must come back as it was, not as a
    // standard single space.
    EXPECT_EQ(translated(sample_sentences[0] + " " + sample_sentences[1] + "  " + sample_sentences[2]),
              alone[0] + " " + alone[1] + "  " + alone[2]);
}

TEST_P(SentenceMode, ParagraphsAndBlankLinesSurviveAndNothingIsDropped) {
    const auto alone = each_alone();
    // Breaks between sentences return byte for byte, including the CRLF and the line of three
    // spaces. The line break before the first sentence and the one after the last are not part of
    // the expected result.
    EXPECT_EQ(translated("\n" + sample_sentences[0] + "\n" + sample_sentences[1] + "\r\n\n   \n" + sample_sentences[2] + "\n"),
              alone[0] + "\n" + alone[1] + "\r\n\n   \n" + alone[2]);
}

TEST_P(SentenceMode, ChineseAndJapaneseJoinSentencesWithoutSpaces) {
    const auto chinese = each_alone("zho_Hans");
    // The space between the first two sentences disappears, while the line break before the third
    // stays.
    EXPECT_EQ(translated(sample_sentences[0] + " " + sample_sentences[1] + "\n" + sample_sentences[2], "zho_Hans"),
              chinese[0] + chinese[1] + "\n" + chinese[2]);
    // The fixture model gives "Hello world!" no Japanese translation with beam 4.
    const auto japanese = each_alone("jpn_Jpan");
    EXPECT_EQ(translated(sample_sentences[1] + "  " + sample_sentences[2], "jpn_Jpan"), japanese[1] + japanese[2]);
}

TEST_P(SentenceMode, IsTheDefaultAndCanBeSwitchedOff) {
    const std::string text = sample_sentences[0] + " " + sample_sentences[1];
    // Null options must act like the filled-in defaults. Both calls leave the fixture's options
    // aside, so this part is the same for each beam size.
    const CallResult with_null = translate(handle, text.c_str(), "eng_Latn", "fra_Latn", nullptr);
    nllb_options defaults;
    nllb_default_options(&defaults);
    EXPECT_EQ(defaults.split_sentences, 1);
    EXPECT_EQ(with_null.text, translate(handle, text.c_str(), "eng_Latn", "fra_Latn", &defaults).text);

    const std::string split = translated(text);
    options.split_sentences = 0;
    const std::string whole = translated(text);
    // Splitting is already off here, so the next check also relies on a single sentence giving the
    // same text in both modes.
    const auto alone = each_alone();
    EXPECT_EQ(split, alone[0] + " " + alone[1]);
    EXPECT_NE(whole, split) << "one sequence should not reproduce the sentence-by-sentence result";
}

TEST_P(SentenceMode, EachSentenceOutputIsBoundedByItsLength) {
    // c12 of the fixture loops to the 32-token limit; its 4 source tokens bound
    // it to 2 x 4 + 10 = 18 tokens in sentence mode.
    const auto& looping = golden()["cases"][11];
    // The case is picked by position, index 11 for c12, so a reordered golden file stops the test
    // here.
    ASSERT_EQ(looping["id"], "c12");
    const std::string text = looping["text"];
    const CallResult bounded = translate(handle, text.c_str(), "jpn_Jpan", "zho_Hans", &options);
    options.split_sentences = 0;
    const CallResult whole = translate(handle, text.c_str(), "jpn_Jpan", "zho_Hans", &options);
    EXPECT_GT(bounded.status, 0);
    // The status counts bytes and not tokens, so the test can ask only for a shorter output, not
    // for exactly 18.
    EXPECT_LT(bounded.status, whole.status);
}

TEST_P(SentenceMode, AnOverLongSentenceIsTranslatedInParts) {
    std::string text;
    // 120 repeats of 14 characters plus the last 10 make 1690 characters with a single full stop,
    // at the very end. No sentence end inside the text offers a place to cut.
    for (int i = 0; i < 120; ++i) text += "the dog runs, ";
    text += "and stops.";
    const std::string parts = translated(text);
    EXPECT_FALSE(parts.empty());
    options.split_sentences = 0;
    EXPECT_NE(parts, translated(text));
}

INSTANTIATE_TEST_SUITE_P(BeamSizes, SentenceMode, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "beam" + std::to_string(info.param);
                         });

class SentenceModeLimits : public ::testing::Test {
protected:
    void SetUp() override {
        handle = nllb_init(model_dir("model-int8").c_str(), spm_file().c_str());
        ASSERT_NE(handle, nullptr);
        nllb_default_options(&greedy);
        greedy.beam_size = 1;
        // This is below the smallest bound sentence mode can give, 2 x n + 10, so it is what
        // limits each sentence, and a text of a thousand sentences needs few steps for each.
        greedy.max_decoding_length = 8;
    }
    void TearDown() override { nllb_uninit(handle); }

    // Each line ends in a break, the last one too, so the text holds count sentences and count
    // breaks.
    static std::string lines(std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "Hello world!\n";
        return text;
    }

    void* handle = nullptr;
    nllb_options greedy{};
};

TEST_F(SentenceModeLimits, TheLastSentenceUnderTheLimitIsTranslated) {
    const CallResult result = translate(handle, lines(1024).c_str(), "eng_Latn", "fra_Latn", &greedy, 1 << 20);
    ASSERT_GT(result.status, 0);
    // Counting starts at 1 because the break after the last sentence is not returned: 1024 lines
    // give 1023 breaks.
    std::size_t translated_lines = 1;
    for (char c : result.text) translated_lines += c == '\n';
    EXPECT_EQ(translated_lines, 1024u);
}

TEST_F(SentenceModeLimits, ATextPastTheLimitIsAnErrorNotACutTranslation) {
    // The parts of an over-long sentence count one by one: 1023 sentences and
    // one of two parts are past the limit too.
    std::string over_long;
    for (int i = 0; i < 120; ++i) over_long += "the dog runs, ";
    std::string enormous;
    while (enormous.size() < 1'000'000) enormous += "Hello world!\n";
    // The first two texts are both exactly one past the limit of 1024: 1025 sentences, and 1023 +
    // 2 parts. The third has 76,924 lines of 13 bytes and is far beyond it.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"1025 sentences", lines(1025)},
        {"1023 sentences and a long one", lines(1023) + over_long + "and stops."},
        {"a megabyte of sentences", enormous},
    };
    for (const auto& [name, text] : texts) {
        const CallResult result = translate(handle, text.c_str(), "eng_Latn", "fra_Latn", &greedy, 1 << 20);
        EXPECT_LT(result.status, 0) << name;
        EXPECT_EQ(result.text, "") << name;

        // The buffer starts full of 'x', so a zero in front can only have been written by the
        // call. No status is read from this function here; the empty text is the sign of the
        // refusal.
        std::vector<char> output(1 << 20, 'x');
        nllb_translate(handle, text.c_str(), "eng_Latn", "fra_Latn", output.data(),
                       static_cast<int32_t>(output.size()));
        EXPECT_EQ(output[0], '\0') << name;
    }
    // The limit belongs to sentence mode: one sequence is cut at the input limit instead.
    greedy.split_sentences = 0;
    EXPECT_GT(translate(handle, lines(1025).c_str(), "eng_Latn", "fra_Latn", &greedy).status, 0);
}

}  // namespace
}  // namespace nllb_test
