// golden-options.json through nllb_translate_result: for both model files,
// every option set and every case, the reference engine's alternatives as
// texts without special tokens, in its order, with its scores; then the result
// object's bounds and alternatives in sentence mode.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "c_api_test_support.h"

namespace nllb_test {
namespace {

// Compares whole translations, made through the public C functions, with stored reference results.
// The fixture JSON is parsed once, on first use, and shared from then on. For each option set,
// options_of builds the C struct, and alternatives_of makes the call, copies the texts and scores
// out and frees the result. The parameterized test loads its own model, once per model directory,
// while the later tests use the int8 handle that their fixture opens and closes. Those cover index
// bounds, blank input, error messages and the joining of sentences.
const nlohmann::json& golden_options() {
    static const nlohmann::json data = [] {
        std::ifstream file(fixture_root / "golden-options.json");
        return nlohmann::json::parse(file);
    }();
    return data;
}

// The two lists run in parallel: scores[i] belongs to texts[i]. They hold copies, so they stay
// usable after the library's result is freed.
struct Alternatives {
    std::vector<std::string> texts;
    std::vector<float> scores;
};

// The result's alternatives, or a test failure with the library's message.
Alternatives alternatives_of(void* handle, const std::string& text, const std::string& source,
                             const std::string& target, const nllb_options& options) {
    // A failed call is reported but does not stop the helper. A null result has count 0 and may be
    // freed, so the caller then gets two empty lists.
    nllb_result* result = nllb_translate_result(handle, text.c_str(), source.c_str(), target.c_str(), &options);
    EXPECT_NE(result, nullptr) << nllb_last_error();
    Alternatives alternatives;
    for (int32_t i = 0; i < nllb_result_count(result); ++i) {
        alternatives.texts.emplace_back(nllb_result_text(result, i));
        alternatives.scores.push_back(nllb_result_score(result, i));
    }
    nllb_result_free(result);
    return alternatives;
}

// Starts from beam size 1 with sentence splitting off, and a key missing from the set keeps that
// starting value. An unknown key fails the test, so an option added to the fixture cannot go
// unnoticed.
nllb_options options_of(const nlohmann::json& set, int max_decoding_length) {
    nllb_options options = options_for(1, max_decoding_length);
    for (const auto& [key, value] : set.items()) {
        if (key == "beam_size") options.beam_size = value;
        else if (key == "num_hypotheses") options.num_hypotheses = value;
        else if (key == "length_penalty") options.length_penalty = value;
        else if (key == "repetition_penalty") options.repetition_penalty = value;
        else if (key == "no_repeat_ngram_size") options.no_repeat_ngram_size = value;
        else if (key == "disable_unk") options.disable_unk = value.get<bool>() ? 1 : 0;
        else if (key == "replace_unknowns") options.replace_unknowns = value.get<bool>() ? 1 : 0;
        else ADD_FAILURE() << "unknown option " << key;
    }
    return options;
}

// The directory name serves twice: it locates the model and it is the key of that model's results
// in the JSON.
struct ModelUnderTest {
    const char* directory;
    float token_tolerance;  // per token, as tests/libnllb/decoding/golden_options_test.cpp explains
};

class GoldenOptionsTranslation : public ::testing::TestWithParam<ModelUnderTest> {};

TEST_P(GoldenOptionsTranslation, EveryListComesBackAsAlternatives) {
    const std::string directory = GetParam().directory;
    void* handle = nllb_init(model_dir(directory).c_str(), spm_file().c_str());
    ASSERT_NE(handle, nullptr) << nllb_last_error();
    const int max_length = golden_options()["max_decoding_length"];
    for (const auto& [set_name, set] : golden_options()["option_sets"].items()) {
        const nllb_options options = options_of(set, max_length);
        for (const auto& c : golden_options()["cases"]) {
            // An int8 near tie of the search: the decoding tests check that
            // case by scoring the reference's hypothesis instead.
            if (directory == "model-int8" && set_name == "norep3_beam4" && c["id"] == "c08") continue;
            const std::string text = c["text"];
            const Alternatives found = alternatives_of(handle, text, c["src_lang"], c["tgt_lang"], options);
            const std::string where = std::string(c["id"]) + " " + set_name;
            // One empty text with score 0 is expected whatever number of hypotheses the set asks
            // for, so the stored results are not consulted.
            if (text.empty()) {  // a text without pieces is not translated
                EXPECT_EQ(found.texts, std::vector<std::string>{""}) << where;
                EXPECT_EQ(found.scores, std::vector<float>{0.0f}) << where;
                continue;
            }
            const auto& expected = c["results"][directory][set_name];
            // Stops the test on a mismatch, because the loop below uses the expected index on the
            // found lists.
            ASSERT_EQ(found.texts.size(), expected.size()) << where;
            for (std::size_t h = 0; h < expected.size(); ++h) {
                EXPECT_EQ(found.texts[h], expected[h]["text_skip_special"].get<std::string>()) << where << " " << h;
                const std::size_t tokens = expected[h]["tokens"].size();
                // A hypothesis shorter than the limit counts one step more than its stored tokens;
                // one that fills the limit does not. With a limit of 32, 5 tokens give 6 and 32
                // tokens give 32.
                const double length = static_cast<double>(tokens + (static_cast<int>(tokens) < max_length ? 1 : 0));
                // The allowed error grows with each token and shrinks with the length penalty, as
                // the score does. At penalty 1 the exponent is 0 and the tolerance stays as given.
                // At penalty 0.5 and length 4 it doubles, so 0.01 becomes 0.02.
                const double tolerance = GetParam().token_tolerance * std::pow(length, 1.0 - options.length_penalty);
                EXPECT_NEAR(found.scores[h], expected[h]["score"].get<float>(), tolerance) << where << " " << h;
            }
        }
    }
    nllb_uninit(handle);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the directory names
// with their hyphens cannot be used directly.
INSTANTIATE_TEST_SUITE_P(FixtureModels, GoldenOptionsTranslation,
                         ::testing::Values(ModelUnderTest{"model-f32", 2e-4f}, ModelUnderTest{"model-int8", 1e-2f}),
                         [](const auto& info) { return std::string(info.param.directory) == "model-f32" ? "f32" : "int8"; });

using TranslationResult = LoadedInt8Model;

TEST_F(TranslationResult, AccessorsAreBoundedAndNullSafe) {
    nllb_options options = options_for(4, 16);
    options.num_hypotheses = 3;
    nllb_result* result = nllb_translate_result(handle, "Hello world!", "eng_Latn", "fra_Latn", &options);
    ASSERT_NE(result, nullptr);
    // A successful call leaves the error message empty, not null.
    EXPECT_STREQ(nllb_last_error(), "");
    ASSERT_EQ(nllb_result_count(result), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_NE(nllb_result_text(result, i), nullptr);
    // Alternatives come best first, and equal scores are allowed.
    EXPECT_GE(nllb_result_score(result, 0), nllb_result_score(result, 1));
    EXPECT_GE(nllb_result_score(result, 1), nllb_result_score(result, 2));
    // Just below the range, just past its end, and far outside. The score is NaN there because 0
    // is a real score, the one blank text gets. NaN never equals itself, hence isnan.
    for (int32_t outside : {-1, 3, 1 << 30}) {
        EXPECT_EQ(nllb_result_text(result, outside), nullptr) << outside;
        EXPECT_TRUE(std::isnan(nllb_result_score(result, outside))) << outside;
    }
    nllb_result_free(result);

    // alternatives_of relies on the count and free behaviour when a translation fails.
    EXPECT_EQ(nllb_result_count(nullptr), 0);
    EXPECT_EQ(nllb_result_text(nullptr, 0), nullptr);
    EXPECT_TRUE(std::isnan(nllb_result_score(nullptr, 0)));
    nllb_result_free(nullptr);

    // The best alternative is what the buffer entry point gives.
    const Alternatives best = alternatives_of(handle, "Hello world!", "eng_Latn", "fra_Latn", options);
    // The buffer call has room for one text only, so with the same options it must return
    // alternative 0. Using at() makes an empty list throw instead of being read out of bounds.
    EXPECT_EQ(translate(handle, "Hello world!", "eng_Latn", "fra_Latn", &options).text, best.texts.at(0));
}

// Four alternatives are requested but one comes back, as there is nothing to search. Text of
// spaces, tabs and newlines counts as blank, with and without sentence splitting.
TEST_F(TranslationResult, BlankTextGivesOneEmptyAlternative) {
    nllb_options options = options_for(4, 16);
    options.num_hypotheses = 4;
    for (int split : {0, 1}) {
        options.split_sentences = split;
        for (const char* blank : {"", "  \n\t "}) {
            const Alternatives found = alternatives_of(handle, blank, "eng_Latn", "fra_Latn", options);
            EXPECT_EQ(found.texts, std::vector<std::string>{""}) << split;
            EXPECT_EQ(found.scores, std::vector<float>{0.0f}) << split;
        }
    }
}

// Each call has a single cause of failure, and the message is read right after it, before the next
// call can replace it. greedy_pair asks for 2 hypotheses from a beam of 1, and not_a_handle is a
// real address that nllb_init never returned.
TEST_F(TranslationResult, ErrorsGiveNullAndAMessage) {
    nllb_options greedy_pair = options_for(1, 16);
    greedy_pair.num_hypotheses = 2;
    int not_a_handle = 0;
    EXPECT_EQ(nllb_translate_result(handle, "Hello", "eng_Latn", "xx_Latn", nullptr), nullptr);
    EXPECT_STREQ(nllb_last_error(), "unknown target language \"xx_Latn\"");
    EXPECT_EQ(nllb_translate_result(handle, nullptr, "eng_Latn", "fra_Latn", nullptr), nullptr);
    EXPECT_STREQ(nllb_last_error(), "text is NULL");
    EXPECT_EQ(nllb_translate_result(&not_a_handle, "Hello", "eng_Latn", "fra_Latn", nullptr), nullptr);
    EXPECT_NE(std::string(nllb_last_error()).find("not a live handle"), std::string::npos);
    EXPECT_EQ(nllb_translate_result(handle, "Hello", "eng_Latn", "fra_Latn", &greedy_pair), nullptr);
    EXPECT_NE(std::string(nllb_last_error()).find("num_hypotheses"), std::string::npos);
}

// With sentences, alternative i joins each sentence's i-th alternative (its
// best where it has fewer) and sums their scores.
TEST_F(TranslationResult, SentenceAlternativesJoinEachSentencesAlternative) {
    nllb_options options = options_for(4, 16);
    options.num_hypotheses = 4;
    const std::string first = "Hello world!";
    const std::string second = "The students are writing an important exam this week.";
    // Splitting is still off, so each sentence is translated alone to give the parts that the
    // joined result is compared with.
    const Alternatives one = alternatives_of(handle, first, "eng_Latn", "fra_Latn", options);
    const Alternatives two = alternatives_of(handle, second, "eng_Latn", "fra_Latn", options);
    // The index clamp below subtracts 1 from these sizes, which would wrap around for an empty
    // list.
    ASSERT_FALSE(one.texts.empty());
    ASSERT_FALSE(two.texts.empty());

    options.split_sentences = 1;
    const Alternatives both = alternatives_of(handle, first + " " + second, "eng_Latn", "fra_Latn", options);
    ASSERT_EQ(both.texts.size(), std::max(one.texts.size(), two.texts.size()));
    for (std::size_t i = 0; i < both.texts.size(); ++i) {
        // Holds the index at the last alternative of the shorter list. With 2 and 4 alternatives,
        // i = 3 pairs index 1 with index 3.
        const std::size_t a = std::min(i, one.texts.size() - 1);
        const std::size_t b = std::min(i, two.texts.size() - 1);
        // The expected text puts one space between the parts, which is checked only for parts that
        // both have text.
        ASSERT_FALSE(one.texts[a].empty() || two.texts[b].empty()) << "pick sentences whose translations have words";
        EXPECT_EQ(both.texts[i], one.texts[a] + " " + two.texts[b]) << i;
        // Texts must match exactly, while the summed scores may differ by float rounding.
        EXPECT_FLOAT_EQ(both.scores[i], one.scores[a] + two.scores[b]) << i;
    }
}

}  // namespace
}  // namespace nllb_test
