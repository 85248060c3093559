// The rules of translate_batch around the search itself: option checks, the
// empty-source skip, input truncation, length limits and score normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decoding/search.h"
#include "error.h"
#include "golden_cases.h"

namespace nllb {
namespace {

using Ids = std::vector<int32_t>;

const Model& float32_model() { return test::fixture_model("model-f32", ComputeType::float32); }

// An unknown id throws std::runtime_error, so a case missing from the golden file is reported by
// its id.
const test::GoldenCase& golden_case(const std::string& id) {
    for (const auto& c : test::golden_cases())
        if (c.id == id) return c;
    throw std::runtime_error("no golden case " + id);
}

// The golden results' name of a beam size.
std::string mode_name(int beam_size) {
    return beam_size == 1 ? std::string("greedy") : "beam" + std::to_string(beam_size);
}

// The limit of 32 is written out again in MinimumLengthDelaysTheEndToken and
// LengthPenaltyDividesByTheOutputLength, so the three have to change together. Tests that compare
// with golden ids also need it to agree with the limit those were made under.
SearchOptions options_with_beam(int beam_size) {
    SearchOptions options;
    options.beam_size = beam_size;
    options.max_decoding_length = 32;
    return options;
}

// Wraps one source and its language token as a batch of one and returns the best hypothesis.
// Errors from translate_batch pass through, which the EXPECT_THROW tests rely on.
Hypothesis translate_one(const Ids& source, int32_t target, const SearchOptions& options) {
    return translate_batch(float32_model(), {source}, {{target}}, options).at(0).at(0);
}

struct BadOptions {
    std::string name;
    // A plain function pointer, so the lambdas given for it cannot capture anything.
    void (*change)(SearchOptions&);
};

class InvalidOptionsTest : public testing::TestWithParam<BadOptions> {};

// Starts from options that are valid and applies one entry's change, so the refusal can be put
// down to that change. The case is looked up outside EXPECT_THROW, so a missing one is not taken
// for a refusal.
TEST_P(InvalidOptionsTest, ThrowsInsteadOfDecoding) {
    SearchOptions options = options_with_beam(2);
    GetParam().change(options);
    const auto& c = golden_case("c01");
    EXPECT_THROW(translate_one(c.source_ids, c.target_language, options), Error);
}

// Some values sit just past a limit: 257 is one more than the 256 positions, and 3 hypotheses one
// more than the beam of 2 set by the test. The NaN entries matter because each ordered comparison
// with NaN is false, so a check such as "value <= 0" would let them through. 1 << 30 still fits an
// int.
INSTANTIATE_TEST_SUITE_P(
    Options, InvalidOptionsTest,
    testing::Values(
        BadOptions{"beam_size_zero", [](SearchOptions& o) { o.beam_size = 0; }},
        BadOptions{"beam_size_negative", [](SearchOptions& o) { o.beam_size = -3; }},
        BadOptions{"beam_size_huge", [](SearchOptions& o) { o.beam_size = 1 << 30; }},
        BadOptions{"max_length_zero", [](SearchOptions& o) { o.max_decoding_length = 0; }},
        BadOptions{"max_length_past_positions", [](SearchOptions& o) { o.max_decoding_length = 257; }},
        BadOptions{"max_length_huge", [](SearchOptions& o) { o.max_decoding_length = 1 << 30; }},
        BadOptions{"min_length_negative", [](SearchOptions& o) { o.min_decoding_length = -1; }},
        BadOptions{"max_input_negative", [](SearchOptions& o) { o.max_input_length = -5; }},
        BadOptions{"patience_zero", [](SearchOptions& o) { o.patience = 0.0f; }},
        BadOptions{"patience_nan", [](SearchOptions& o) { o.patience = std::nanf(""); }},
        BadOptions{"length_penalty_infinite",
                   [](SearchOptions& o) { o.length_penalty = std::numeric_limits<float>::infinity(); }},
        BadOptions{"hypotheses_zero", [](SearchOptions& o) { o.num_hypotheses = 0; }},
        BadOptions{"hypotheses_beyond_beam", [](SearchOptions& o) { o.num_hypotheses = 3; }},
        BadOptions{"hypotheses_with_greedy", [](SearchOptions& o) { o.beam_size = 1; o.num_hypotheses = 2; }},
        BadOptions{"repetition_penalty_zero", [](SearchOptions& o) { o.repetition_penalty = 0.0f; }},
        BadOptions{"repetition_penalty_negative", [](SearchOptions& o) { o.repetition_penalty = -1.3f; }},
        BadOptions{"repetition_penalty_nan", [](SearchOptions& o) { o.repetition_penalty = std::nanf(""); }},
        BadOptions{"repetition_penalty_infinite",
                   [](SearchOptions& o) { o.repetition_penalty = std::numeric_limits<float>::infinity(); }},
        BadOptions{"no_repeat_negative", [](SearchOptions& o) { o.no_repeat_ngram_size = -1; }}),
    [](const testing::TestParamInfo<BadOptions>& info) { return info.param.name; });

// In turn: no prefix for one source, an id past the end of the vocabulary, and a negative id. The
// last runs with beam 2, so both searches are covered.
TEST(SearchInputs, MismatchedOrInvalidTargetPrefixesThrow) {
    const auto& c = golden_case("c01");
    EXPECT_THROW(translate_batch(float32_model(), {c.source_ids}, {}, options_with_beam(1)), Error);
    EXPECT_THROW(translate_batch(float32_model(), {c.source_ids}, {{100000}}, options_with_beam(1)), Error);
    EXPECT_THROW(translate_batch(float32_model(), {c.source_ids}, {{-1}}, options_with_beam(2)), Error);
}

TEST(SearchInputs, SourceIdOutsideTheVocabularyThrows) {
    // The bad id stands between a language token and the end token 2, where content goes, so the
    // source is not skipped as empty.
    EXPECT_THROW(translate_one({403, 100000, 2}, 404, options_with_beam(2)), Error);
}

// The parameter is the beam size, where 1 means greedy search.
class SearchModeTest : public testing::TestWithParam<int> {};

TEST_P(SearchModeTest, SourcesWithoutContentAreNotTranslated) {
    const auto& c = golden_case("c01");
    // The real source comes last, so results that were not put back in their callers' places after
    // the skip would show. The loop below stops before it.
    const std::vector<Ids> sources = {{}, {2}, {0, 2}, {0}, c.source_ids};
    // One prefix serves all sources, so the comparison with c01's golden ids depends on 404 being
    // that case's target language.
    const std::vector<Ids> prefixes(sources.size(), Ids{404});
    const auto results = translate_batch(float32_model(), sources, prefixes, options_with_beam(GetParam()));
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i + 1 < sources.size(); ++i) {
        EXPECT_EQ(results[i].at(0).ids, Ids{404}) << "source " << i;
        EXPECT_EQ(results[i].at(0).score, 0.0f) << "source " << i;
    }
    EXPECT_EQ(results.back().at(0).ids, c.result("model-f32", mode_name(GetParam())).ids);
}

// Translates the long source under a limit of 20, then a source cut by hand to its first 19 ids
// plus the end token, and expects equal ids and scores.
TEST_P(SearchModeTest, LongSourceIsCutKeepingItsEndToken) {
    const auto& c = golden_case("c09");
    // With 20 ids or fewer nothing would be cut and the test would prove nothing.
    ASSERT_GT(c.source_ids.size(), 20u);
    SearchOptions options = options_with_beam(GetParam());
    options.max_input_length = 20;
    Ids cut(c.source_ids.begin(), c.source_ids.begin() + 19);
    cut.push_back(2);
    const Hypothesis from_long = translate_one(c.source_ids, c.target_language, options);
    options.max_input_length = 1024;
    const Hypothesis from_cut = translate_one(cut, c.target_language, options);
    EXPECT_EQ(from_long.ids, from_cut.ids);
    EXPECT_EQ(from_long.score, from_cut.score);
    // Shows that the cut took effect: the full source has a different golden output.
    EXPECT_NE(from_long.ids, c.result("model-f32", mode_name(GetParam())).ids);
}

// Of the 300 ids, 255 are kept and the end token takes the last of the 256 positions, which is
// what the hand-made cut holds. The output limit of 6 keeps the decode short, as only the two runs
// are compared with each other.
TEST_P(SearchModeTest, SourceLongerThanThePositionTableIsCutToIt) {
    Ids source(300, 20);
    source.front() = 403;
    source.back() = 2;
    Ids cut(source.begin(), source.begin() + 256);
    cut.back() = 2;
    SearchOptions options = options_with_beam(GetParam());
    options.max_decoding_length = 6;
    EXPECT_EQ(translate_one(source, 404, options).ids, translate_one(cut, 404, options).ids);
}

// The limit counts the language token, so 1 leaves no room for a chosen token. The forced token
// adds nothing to the score, hence exactly 0.
TEST_P(SearchModeTest, LengthLimitOfOneGivesThePrefix) {
    SearchOptions options = options_with_beam(GetParam());
    options.max_decoding_length = 1;
    const auto& c = golden_case("c02");
    const Hypothesis result = translate_one(c.source_ids, c.target_language, options);
    EXPECT_EQ(result.ids, Ids{c.target_language});
    EXPECT_EQ(result.score, 0.0f);
}

TEST_P(SearchModeTest, MinimumLengthDelaysTheEndToken) {
    const std::string mode = mode_name(GetParam());
    // A case whose golden output ends early on </s>.
    for (const auto& c : test::golden_cases()) {
        const auto& golden = c.result("model-f32", mode).ids;
        // Leaves room for the longer minimum below the limit of 32. A golden output of 28 ids
        // passes and gives a minimum of 31; one of 29 is passed over, as is one that ran into the
        // limit.
        if (golden.size() + 4 > 32) continue;
        SearchOptions options = options_with_beam(GetParam());
        options.min_decoding_length = static_cast<int>(golden.size()) + 3;
        const Hypothesis result = translate_one(c.source_ids, c.target_language, options);
        // At least, not exactly: the minimum only holds the end token back, and the search may go
        // on after it. The first suitable case is enough, so the test returns here.
        EXPECT_GE(result.ids.size(), golden.size() + 3) << c.id;
        return;
    }
    GTEST_SKIP() << "no golden output ends early";
}

INSTANTIATE_TEST_SUITE_P(Modes, SearchModeTest, testing::Values(1, 2, 4),
                         [](const testing::TestParamInfo<int>& info) { return mode_name(info.param); });

TEST(SearchHypotheses, PatienceWidensTheListWhichComesBestFirst) {
    // Beam 2 with patience 2 keeps four candidates: four hypotheses may be asked for.
    const auto& c = golden_case("c01");
    SearchOptions options = options_with_beam(2);
    options.patience = 2.0f;
    options.num_hypotheses = 4;
    const auto results = translate_batch(float32_model(), {c.source_ids}, {{c.target_language}}, options);
    // Fatal, because the loop indexes four hypotheses.
    ASSERT_EQ(results.at(0).size(), 4u);
    for (size_t h = 1; h < 4; ++h) {
        EXPECT_GE(results[0][h - 1].score, results[0][h].score);
        EXPECT_NE(results[0][h - 1].ids, results[0][h].ids);
    }
    // One more than the 2 x 2 candidates kept, so the same call must now be refused.
    options.num_hypotheses = 5;
    EXPECT_THROW(translate_batch(float32_model(), {c.source_ids}, {{c.target_language}}, options), Error);
}

TEST(SearchScores, LengthPenaltyDividesByTheOutputLength) {
    // Greedy tokens do not depend on the penalty, so the raw sum must equal the
    // golden average times the length counting the language token and </s>.
    const auto& c = golden_case("c01");
    const auto& golden = c.result("model-f32", "greedy");
    SearchOptions options = options_with_beam(1);
    // Anything to the power 0 is 1, so the score is left as the plain sum of log-probabilities.
    options.length_penalty = 0.0f;
    const Hypothesis raw = translate_one(c.source_ids, c.target_language, options);
    ASSERT_EQ(raw.ids, golden.ids);
    // The end token is scored but not kept in ids, so it is added unless the output ran into the
    // limit: 10 ids give a length of 11, 32 ids stay at 32.
    const size_t length = golden.ids.size() + (golden.ids.size() < 32 ? 1 : 0);
    // Multiplying by the length also multiplies the rounding difference in the average, so the
    // tolerance is wider than for a normalised score.
    EXPECT_NEAR(raw.score, golden.score * static_cast<float>(length), 1e-3);
}

}  // namespace
}  // namespace nllb
