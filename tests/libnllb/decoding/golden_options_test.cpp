// Every list of golden-options.json through translate_batch: for both model
// files, each set of decoding controls and each case, the reference engine's
// hypotheses in its order, with its scores within the main golden file's
// tolerances.
//
// Tolerances are those of tests/data/tiny-nllb/README.md per token: float32
// logits agree to about 2e-4, int8 scores to 1e-2. A score is a sum of
// log-probabilities divided by L^penalty, so its tolerance is that per-token
// figure times L^(1 - penalty): penalty 1 compares the mean as golden.json
// does, and 0.2 lets a 32-token sum differ by 16 times the per-token figure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "decoding/search.h"
#include "decoding/step_controls.h"
#include "golden_cases.h"
#include "golden_options.h"
#include "kernels/kernels.h"
#include "layers/decoder.h"
#include "layers/encoder.h"

namespace nllb {
namespace {

using test::OptionSet;
using test::options_cases;

struct ModelFile {
    std::string directory;
    ComputeType compute_type;
    float token_tolerance;
};
void PrintTo(const ModelFile& file, std::ostream* out) { *out << file.directory; }

const std::vector<ModelFile> model_files = {{"model-f32", ComputeType::float32, 2e-4f},
                                            {"model-int8", ComputeType::int8, 1e-2f}};

// Results where the reference's search and ours may part at a near tie that
// the tolerances allow:
// - int8 c08, no-repeat 3, beam 4: at step 14 the reference's eventual best
//   beam is 0.021 (summed log-probability) behind the fourth kept candidate,
//   while int8 rounding moves that beam's 32-token sum by 0.037;
// - float32 c04, no-repeat 2, greedy: at step 20 the two best tokens are
//   2.2e-4 apart, and the reference kernel table's summation order swaps them.
// Where the tokens differ, the reference's best hypothesis must score as it
// says under this engine (teacher-forced) instead of coming out first.
struct NearTie {
    std::string model, set, id;
};
const std::vector<NearTie> near_ties = {{"model-int8", "norep3_beam4", "c08"},
                                        {"model-f32", "norep2_greedy", "c04"}};

bool is_near_tie(const std::string& model, const std::string& set, const std::string& id) {
    for (const NearTie& tie : near_ties)
        if (tie.model == model && tie.set == set && tie.id == id) return true;
    return false;
}

float score_tolerance(const ModelFile& file, const SearchOptions& options, size_t tokens, int max_length) {
    // L counts the end token when the hypothesis stopped on it.
    const size_t length = tokens + (static_cast<int>(tokens) < max_length ? 1 : 0);
    return file.token_tolerance *
           static_cast<float>(std::pow(static_cast<double>(length), 1.0 - options.length_penalty));
}

std::vector<int32_t> ids_of(const Model& model, const std::vector<std::string>& tokens) {
    std::vector<int32_t> ids;
    for (const std::string& token : tokens) {
        const int32_t id = model.vocabulary().find(token);
        ids.push_back(id >= 0 ? id : model.unk_id());
    }
    return ids;
}

// The score of a given hypothesis under the controls: the decoder fed its
// tokens, the controls applied to each step's logits as the search does.
float teacher_forced_score(const Model& model, const std::vector<int32_t>& source,
                           const std::vector<int32_t>& tokens, const SearchOptions& options) {
    const TransformerWeights& weights = model.weights();
    const int64_t vocab = weights.config.vocab_size;
    const EncodedBatch encoded = encode(weights, {source});
    const Decoder decoder(weights);
    DecoderState state = decoder.start(encoded, {0});
    StepControls controls(options, model.unk_id(), 1, static_cast<int64_t>(tokens.size()) + 1);
    std::vector<float> logits(static_cast<size_t>(vocab));
    int32_t input = model.decoder_start_id();
    double sum = 0.0;
    for (size_t step = 0; step < tokens.size(); ++step) {
        decoder.step(state, {input}, logits.data());
        if (step > 0) {  // the language token is forced
            controls.set_row(0, tokens.data(), static_cast<int64_t>(step));
            controls.apply(0, logits.data());
            kernels::log_softmax(logits.data(), vocab, logits.data());
            sum += logits[static_cast<size_t>(tokens[step])];
        }
        input = tokens[step];
    }
    return static_cast<float>(sum / std::pow(static_cast<double>(tokens.size()), options.length_penalty));
}

void expect_reference_hypotheses(const Model& model, const ModelFile& file, const OptionSet& set,
                                 const test::OptionsCase& c, const std::vector<Hypothesis>& found) {
    const auto& expected = c.results.at(file.directory).at(set.name);
    const int max_length = set.options.max_decoding_length;
    if (is_near_tie(file.directory, set.name, c.id) &&
        (found.empty() || found[0].ids != ids_of(model, expected.at(0).tokens))) {
        // Only reached without an end token, so no end token to score.
        const auto tokens = ids_of(model, expected.at(0).tokens);
        ASSERT_EQ(static_cast<int>(tokens.size()), max_length);
        EXPECT_NEAR(teacher_forced_score(model, ids_of(model, c.source_tokens), tokens, set.options),
                    expected[0].score, score_tolerance(file, set.options, tokens.size(), max_length));
        return;
    }
    ASSERT_EQ(found.size(), expected.size()) << c.id;
    for (size_t h = 0; h < expected.size(); ++h) {
        EXPECT_EQ(found[h].ids, ids_of(model, expected[h].tokens)) << c.id << " hypothesis " << h;
        EXPECT_NEAR(found[h].score, expected[h].score,
                    score_tolerance(file, set.options, expected[h].tokens.size(), max_length))
            << c.id << " hypothesis " << h;
    }
}

std::vector<size_t> indices(size_t count) {
    std::vector<size_t> values;
    for (size_t i = 0; i < count; ++i) values.push_back(i);
    return values;
}

std::vector<size_t> case_indices() {
    try {
        return indices(options_cases().size());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot read golden-options.json: " << error.what();
        return {};
    }
}

std::vector<OptionSet> all_option_sets() {
    try {
        return test::option_sets();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot read golden-options.json: " << error.what();
        return {};
    }
}

std::string set_label(const std::string& name) {
    std::string label = name;
    for (char& ch : label)
        if (ch == '.' || ch == '-') ch = '_';
    return label;
}

using OptionsParam = std::tuple<ModelFile, OptionSet, size_t>;

class GoldenOptionsTest : public testing::TestWithParam<OptionsParam> {};

TEST_P(GoldenOptionsTest, ReproducesTheReferenceHypotheses) {
    const auto& [file, set, index] = GetParam();
    const test::OptionsCase& c = options_cases()[index];
    const Model& model = test::fixture_model(file.directory, file.compute_type);
    // Following the alignment attention changes nothing the search picks.
    for (const bool aligned : {false, true}) {
        SearchOptions options = set.options;
        options.return_alignment = aligned;
        const auto results =
            translate_batch(model, {ids_of(model, c.source_tokens)},
                            {{model.vocabulary().find(c.target_language)}}, options);
        ASSERT_EQ(results.size(), 1u);
        expect_reference_hypotheses(model, file, set, c, results[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, GoldenOptionsTest,
    testing::Combine(testing::ValuesIn(model_files), testing::ValuesIn(all_option_sets()),
                     testing::ValuesIn(case_indices())),
    [](const testing::TestParamInfo<OptionsParam>& info) {
        return set_label(std::get<0>(info.param).directory) + "_" + set_label(std::get<1>(info.param).name) +
               "_" + options_cases()[std::get<2>(info.param)].id;
    });

// The controls read each row's own hypothesis: every case in one call must
// give what each gives alone.
class GoldenOptionsBatchTest : public testing::TestWithParam<std::tuple<ModelFile, OptionSet>> {};

TEST_P(GoldenOptionsBatchTest, OneCallForAllCasesGivesTheSameHypotheses) {
    const auto& [file, set] = GetParam();
    const Model& model = test::fixture_model(file.directory, file.compute_type);
    std::vector<std::vector<int32_t>> sources, prefixes;
    for (const auto& c : options_cases()) {
        sources.push_back(ids_of(model, c.source_tokens));
        prefixes.push_back({model.vocabulary().find(c.target_language)});
    }
    const auto results = translate_batch(model, sources, prefixes, set.options);
    ASSERT_EQ(results.size(), options_cases().size());
    for (size_t i = 0; i < results.size(); ++i)
        expect_reference_hypotheses(model, file, set, options_cases()[i], results[i]);
}

INSTANTIATE_TEST_SUITE_P(Controls, GoldenOptionsBatchTest,
                         testing::Combine(testing::ValuesIn(model_files), testing::ValuesIn(all_option_sets())),
                         [](const testing::TestParamInfo<std::tuple<ModelFile, OptionSet>>& info) {
                             return set_label(std::get<0>(info.param).directory) + "_" +
                                    set_label(std::get<1>(info.param).name);
                         });

}  // namespace
}  // namespace nllb
