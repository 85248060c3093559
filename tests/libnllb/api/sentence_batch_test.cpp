// The search as sentence mode uses it, on the tiny fixture model: each
// sentence of a batch gets exactly its result alone, and each sentence's own
// decoding limit bounds only that sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "decoding/search.h"
#include "error.h"
#include "model/model.h"

namespace nllb {
namespace {

using Ids = std::vector<int32_t>;

const std::filesystem::path kFixture = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

struct FixtureCase {
    std::string id;
    Ids source;
    Ids prefix;  // [target language]
    Ids greedy;  // reference greedy output of model-f32, max decoding length 32
};

const std::vector<FixtureCase>& fixture_cases() {
    static const std::vector<FixtureCase> cases = [] {
        std::ifstream file(kFixture / "golden.json");
        const auto golden = nlohmann::json::parse(file);
        std::vector<FixtureCase> result;
        for (const auto& c : golden["cases"]) {
            const Ids greedy = c["results"]["model-f32"]["greedy"]["ids"];
            result.push_back({c["id"], c["source_ids"], {greedy.front()}, greedy});
        }
        return result;
    }();
    return cases;
}

const FixtureCase& fixture_case(const std::string& id) {
    const auto& cases = fixture_cases();
    return *std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.id == id; });
}

const Model& model() {
    static const std::unique_ptr<Model> loaded = Model::load(kFixture / "model-f32");
    return *loaded;
}

SearchOptions options(int beam_size, std::vector<int> limits = {}) {
    SearchOptions search;
    search.beam_size = beam_size;
    search.max_decoding_length = 32;
    search.max_decoding_lengths = std::move(limits);
    return search;
}

// The limit sentence mode gives a sentence of this many source tokens.
int sentence_limit(const Ids& source) { return static_cast<int>(2 * source.size() + 10); }

class SentenceBatch : public testing::TestWithParam<int> {};

TEST_P(SentenceBatch, EachSentenceGetsItsResultAlone) {
    std::vector<Ids> sources;
    std::vector<Ids> prefixes;
    std::vector<int> limits;
    for (const auto& c : fixture_cases()) {
        sources.push_back(c.source);
        prefixes.push_back(c.prefix);
        limits.push_back(sentence_limit(c.source));
    }
    const auto batch = translate_batch(model(), sources, prefixes, options(GetParam(), limits));
    ASSERT_EQ(batch.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto alone = translate_batch(model(), {sources[i]}, {prefixes[i]}, options(GetParam(), {limits[i]}));
        EXPECT_EQ(batch[i].at(0).ids, alone.at(0).at(0).ids) << fixture_cases()[i].id;
        EXPECT_NEAR(batch[i].at(0).score, alone.at(0).at(0).score, 1e-4) << fixture_cases()[i].id;
        EXPECT_LE(static_cast<int>(batch[i].at(0).ids.size()), limits[i]) << fixture_cases()[i].id;
    }
}

INSTANTIATE_TEST_SUITE_P(BeamSizes, SentenceBatch, testing::Values(1, 2, 4),
                         [](const testing::TestParamInfo<int>& info) { return "beam" + std::to_string(info.param); });

TEST(SentenceLimit, BoundsOnlyItsOwnSentence) {
    // c12 runs to the global limit of 32 tokens; c01 ends by itself after 9.
    const auto& looping = fixture_case("c12");
    const auto& ending = fixture_case("c01");
    ASSERT_EQ(looping.greedy.size(), 32u);
    const auto results = translate_batch(model(), {looping.source, ending.source},
                                         {looping.prefix, ending.prefix}, options(1, {18, 18}));
    // Greedy decoding bounded earlier stops on the same path.
    const Ids cut(looping.greedy.begin(), looping.greedy.begin() + 18);
    EXPECT_EQ(results.at(0).at(0).ids, cut);
    EXPECT_EQ(results.at(1).at(0).ids, ending.greedy);

    const auto beams = translate_batch(model(), {looping.source, ending.source},
                                       {looping.prefix, ending.prefix}, options(4, {18, 32}));
    EXPECT_EQ(beams.at(0).at(0).ids.size(), 18u);
    EXPECT_EQ(beams.at(1).at(0).ids, translate_batch(model(), {ending.source}, {ending.prefix}, options(4)).at(0).at(0).ids);
}

TEST(SentenceLimit, IsCappedByTheGlobalLimit) {
    const auto& looping = fixture_case("c12");
    const auto results = translate_batch(model(), {looping.source}, {looping.prefix}, options(1, {1000}));
    EXPECT_EQ(results.at(0).at(0).ids, looping.greedy);
}

TEST(SentenceLimit, MustBePositiveAndOnePerSource) {
    const auto& c = fixture_case("c01");
    EXPECT_THROW(translate_batch(model(), {c.source}, {c.prefix}, options(1, {0})), Error);
    EXPECT_THROW(translate_batch(model(), {c.source}, {c.prefix}, options(2, {-4})), Error);
    EXPECT_THROW(translate_batch(model(), {c.source, c.source}, {c.prefix, c.prefix}, options(1, {5})), Error);
}

TEST(SentenceLimit, BlankSourcesKeepTheirPlace) {
    // A source without pieces is skipped by the search; the limits of the
    // others must still reach the right sentence.
    const Ids blank = {model().eos_id()};
    const auto& looping = fixture_case("c12");
    const auto results = translate_batch(model(), {blank, looping.source},
                                         {looping.prefix, looping.prefix}, options(1, {32, 7}));
    EXPECT_EQ(results.at(0).at(0).ids, looping.prefix);
    EXPECT_EQ(results.at(1).at(0).ids.size(), 7u);
}

}  // namespace
}  // namespace nllb
