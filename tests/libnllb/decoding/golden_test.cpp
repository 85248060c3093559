// Every golden case of the tiny model, for each way of loading it and each
// decoding mode: the reference engine's token ids, and its score within the
// tolerance of the compute type (docs/model-format.md, Int8 linear layers
// explains int8's).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "decoding/search.h"
#include "golden_cases.h"
#include "layers/decoder.h"
#include "layers/encoder.h"

namespace nllb {
namespace {

using test::decoding_modes;
using test::DecodingMode;
using test::fixture_model;
using test::golden_cases;

// The first two strings and the compute type pick what is loaded, while results_label picks what
// it is compared with. Keeping them apart lets several setups answer to one set of results: the
// text-vocabulary model and the float32 file loaded as int8 are both held to "model-int8".
struct ModelSetup {
    std::string name;
    std::string directory;
    ComputeType compute_type;
    std::string results_label;  // whose golden results it must reproduce
    float score_tolerance;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ModelSetup; without it a failing parameter prints as raw bytes.
void PrintTo(const ModelSetup& setup, std::ostream* out) { *out << setup.name; }

const std::vector<ModelSetup>& model_setups() {
    static const std::vector<ModelSetup> setups = {
        {"f32", "model-f32", ComputeType::float32, "model-f32", 1e-4f},
        {"int8", "model-int8", ComputeType::int8, "model-int8", 1e-2f},
        {"int8_text_vocabulary", "model-int8-txtvocab", ComputeType::int8, "model-int8", 1e-2f},
        // Quantizing at load time must give exactly the converter's int8 tokens.
        {"f32_quantized_at_load", "model-f32", ComputeType::int8, "model-int8", 1e-2f},
    };
    return setups;
}

SearchOptions golden_options(int beam_size) {
    SearchOptions options;  // every other option at the reference defaults
    options.beam_size = beam_size;
    // The limit has to be the one the golden results were made with, since an output that runs
    // into it is cut there and would differ in ids and score under another.
    options.max_decoding_length = test::golden_max_decoding_length();
    return options;
}

// GoogleTest calls this while it builds the parameter list, outside any test body, so an exception
// from reading the file is caught here and recorded as a failure instead of ending the program.
std::vector<size_t> case_indices() {
    std::vector<size_t> indices;
    try {
        for (size_t i = 0; i < golden_cases().size(); ++i) indices.push_back(i);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot read the golden cases: " << error.what();
    }
    return indices;
}

using GoldenParam = std::tuple<ModelSetup, DecodingMode, size_t>;

class GoldenTranslationTest : public testing::TestWithParam<GoldenParam> {};

// Translates one case as a batch of one, first without and then with alignment, and holds both
// runs to the same expected ids and score. The index is valid because case_indices counts the same
// list.
TEST_P(GoldenTranslationTest, ReproducesTheReferenceEngine) {
    const auto& [setup, mode, index] = GetParam();
    const test::GoldenCase& c = golden_cases()[index];
    const Model& model = fixture_model(setup.directory, setup.compute_type);
    const test::GoldenResult& expected = c.result(setup.results_label, mode.name);

    // Following the alignment attention changes nothing the search picks.
    for (const bool aligned : {false, true}) {
        SearchOptions options = golden_options(mode.beam_size);
        options.return_alignment = aligned;
        const auto results = translate_batch(model, {c.source_ids}, {{c.target_language}}, options);
        ASSERT_EQ(results.size(), 1u);
        // Ids must match exactly and only the score has a tolerance. at(0) is the best hypothesis,
        // and throws on an empty list, which fails the test.
        EXPECT_EQ(results[0].at(0).ids, expected.ids) << "aligned " << aligned;
        EXPECT_NEAR(results[0].at(0).score, expected.score, setup.score_tolerance)
            << "aligned " << aligned;
        if (!aligned) continue;
        // One pair per token, each inside the source's pieces.
        const Hypothesis& best = results[0].at(0);
        ASSERT_EQ(best.alignment.size(), best.ids.size());
        // Exclusive end of the pieces: the first id and the last one are not counted as content.
        // With 5 source ids pieces_end is 4 and content may be 1, 2 or 3; with 2 ids it is 1, no
        // piece exists and content has to be -1.
        const auto pieces_end = static_cast<int32_t>(c.source_ids.size()) - 1;
        for (const SourceAlignment& step : best.alignment) {
            if (pieces_end <= 1) EXPECT_EQ(step.content, -1);
            else EXPECT_TRUE(step.content >= 1 && step.content < pieces_end) << step.content;
        }
    }
}

// Test names must be unique and may hold only letters, digits and underscores, so this joins
// setup.name and not the directory, which has hyphens: "f32_greedy_c01".
std::string golden_test_name(const testing::TestParamInfo<GoldenParam>& info) {
    const auto& [setup, mode, index] = info.param;
    return setup.name + "_" + mode.name + "_" + golden_cases()[index].id;
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenTranslationTest,
                         testing::Combine(testing::ValuesIn(model_setups()),
                                          testing::ValuesIn(decoding_modes()),
                                          testing::ValuesIn(case_indices())),
                         golden_test_name);

class GoldenBatchTest : public testing::TestWithParam<std::tuple<ModelSetup, DecodingMode>> {};

// Decodes all cases in one call, where sources of different lengths share the batch, and expects
// the results each case has alone. Entry i of sources, prefixes and results belongs to golden case
// i.
TEST_P(GoldenBatchTest, OneCallForAllCasesGivesTheSameTokens) {
    const auto& [setup, mode] = GetParam();
    const Model& model = fixture_model(setup.directory, setup.compute_type);
    std::vector<std::vector<int32_t>> sources, prefixes;
    for (const auto& c : golden_cases()) {
        sources.push_back(c.source_ids);
        prefixes.push_back({c.target_language});
    }
    const auto results = translate_batch(model, sources, prefixes, golden_options(mode.beam_size));
    // Fatal on a mismatch, because the loop below uses i for both lists.
    ASSERT_EQ(results.size(), golden_cases().size());
    for (size_t i = 0; i < results.size(); ++i) {
        const test::GoldenResult& expected = golden_cases()[i].result(setup.results_label, mode.name);
        EXPECT_EQ(results[i].at(0).ids, expected.ids) << golden_cases()[i].id;
        EXPECT_NEAR(results[i].at(0).score, expected.score, setup.score_tolerance) << golden_cases()[i].id;
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenBatchTest,
                         testing::Combine(testing::ValuesIn(model_setups()),
                                          testing::ValuesIn(decoding_modes())),
                         [](const testing::TestParamInfo<std::tuple<ModelSetup, DecodingMode>>& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// The first greedy steps' raw logits of the float32 model, value by value.
TEST(GoldenLogits, FirstGreedyStepsOfTheFloat32Model) {
    const Model& model = fixture_model("model-f32", ComputeType::float32);
    const TransformerWeights& weights = model.weights();
    const int64_t vocab = weights.config.vocab_size;
    // Counts the cases that hold logits, so that a golden file without them fails at the end
    // instead of passing with nothing compared.
    int checked_cases = 0;
    for (const auto& c : golden_cases()) {
        if (c.float32_first_logits.empty()) continue;
        ++checked_cases;
        const auto& greedy_ids = c.result("model-f32", "greedy").ids;
        const EncodedBatch encoded = encode(weights, {c.source_ids});
        const Decoder decoder(weights);
        DecoderState state = decoder.start(encoded, {0});
        std::vector<float> logits(static_cast<size_t>(vocab));
        // Step 0 feeds the start token, step s > 0 the token chosen at step s-1.
        int32_t input = model.decoder_start_id();
        for (size_t step = 0; step < c.float32_first_logits.size(); ++step) {
            const auto& expected = c.float32_first_logits[step];
            // Checked before the loop, which reads expected[v] for each id up to vocab.
            ASSERT_EQ(static_cast<int64_t>(expected.size()), vocab);
            decoder.step(state, {input}, logits.data());
            for (int64_t v = 0; v < vocab; ++v) {
                // The reference records </s> as impossible at step 0 (minimum length).
                if (expected[v] < -1e30f) {
                    // The marker is accepted for the end token alone; at another id it fails the
                    // test.
                    EXPECT_EQ(v, model.eos_id());
                    continue;
                }
                EXPECT_NEAR(logits[v], expected[v], 2e-4) << c.id << " step " << step << " token " << v;
            }
            // Feeds the recorded token, not this run's own best one, so a small difference cannot
            // send later steps down another path. The first id is the target language. at() throws
            // if there are more recorded steps than greedy ids.
            input = greedy_ids.at(step);
        }
    }
    EXPECT_GT(checked_cases, 0) << "golden.json holds no first-step logits";
}

}  // namespace
}  // namespace nllb
