// Groups of sentences joining a running decode at different steps, each with
// its own decoding options (greedy, beam search, n-best, every control,
// alignment), must get exactly what their translate_batch call gets alone:
// the same ids, the same scores to the bit, the same alignment. Runs on every
// kernel table with the rest of decoding_test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/running_decode.h"
#include "decoding/search.h"
#include "error.h"
#include "golden_cases.h"
#include "golden_options.h"

namespace nllb {
namespace {

using Results = std::vector<std::vector<Hypothesis>>;

struct Call {
    std::vector<std::vector<int32_t>> sources;
    std::vector<std::vector<int32_t>> prefixes;
    SearchOptions options;
};

// Golden cases first, second, ... (wrapping around) into English... any
// target: the golden cases name their own.
Call call_of(const std::vector<size_t>& cases, const SearchOptions& options) {
    Call call{{}, {}, options};
    for (size_t index : cases) {
        const test::GoldenCase& golden = test::golden_cases()[index % test::golden_cases().size()];
        call.sources.push_back(golden.source_ids);
        call.prefixes.push_back({golden.target_language});
    }
    return call;
}

void expect_same_results(const Results& joined, const Results& alone, const std::string& what) {
    ASSERT_EQ(joined.size(), alone.size()) << what;
    for (size_t s = 0; s < alone.size(); ++s) {
        ASSERT_EQ(joined[s].size(), alone[s].size()) << what << ", sentence " << s;
        for (size_t h = 0; h < alone[s].size(); ++h) {
            const Hypothesis& a = joined[s][h];
            const Hypothesis& b = alone[s][h];
            EXPECT_EQ(a.ids, b.ids) << what << ", sentence " << s << ", hypothesis " << h;
            EXPECT_EQ(a.score, b.score) << what << ", sentence " << s << ", hypothesis " << h;
            ASSERT_EQ(a.alignment.size(), b.alignment.size()) << what;
            for (size_t t = 0; t < a.alignment.size(); ++t) {
                EXPECT_EQ(a.alignment[t].position, b.alignment[t].position) << what << ", token " << t;
                EXPECT_EQ(a.alignment[t].content, b.alignment[t].content) << what << ", token " << t;
            }
        }
    }
}

class RunningDecodeTest : public testing::TestWithParam<std::string> {
protected:
    const Model& model() const {
        return test::fixture_model(GetParam(), GetParam() == "model-f32" ? ComputeType::float32 : ComputeType::int8);
    }
    static int max_length() { return test::golden_max_decoding_length(); }
};

TEST_P(RunningDecodeTest, GroupsJoiningAtAnyStepMatchTheirCallAlone) {
    // Every option set of the golden options, plain greedy and beam search,
    // and alignment with both searches, each a group of three sentences
    // joining two steps after the one before, so groups join while others are
    // at their prefix step, in the middle, and finishing.
    std::vector<SearchOptions> option_list;
    for (const test::OptionSet& set : test::option_sets()) option_list.push_back(set.options);
    for (int beam : {1, 4}) {
        SearchOptions options;
        options.beam_size = beam;
        options.max_decoding_length = max_length();
        option_list.push_back(options);
        options.return_alignment = true;
        option_list.push_back(options);
    }
    std::vector<Call> calls;
    for (size_t k = 0; k < option_list.size(); ++k) {
        option_list[k].max_decoding_length = max_length();
        calls.push_back(call_of({k, k + 3, k + 5}, option_list[k]));
    }

    RunningDecode decode(model(), {.max_rows = 512, .max_steps = max_length()});
    std::vector<int64_t> ids;
    for (int64_t tick = 0; ids.size() < calls.size() || !decode.idle(); ++tick) {
        if (tick % 2 == 0 && ids.size() < calls.size()) {
            const Call& call = calls[ids.size()];
            ids.push_back(decode.add(call.sources, call.prefixes, call.options));
        }
        decode.step();
    }
    for (size_t k = 0; k < calls.size(); ++k) {
        ASSERT_TRUE(decode.finished(ids[k]));
        const Call& call = calls[k];
        expect_same_results(decode.take(ids[k]), translate_batch(model(), call.sources, call.prefixes, call.options),
                            "group " + std::to_string(k));
    }
}

TEST_P(RunningDecodeTest, RowCeilingCancellingAndRefusedGroups) {
    SearchOptions beam;
    beam.beam_size = 4;
    beam.max_decoding_length = max_length();
    SearchOptions greedy = beam;
    greedy.beam_size = 1;
    const Call full = call_of({0, 1}, beam);  // 8 rows: the whole decode
    const Call small = call_of({2}, greedy);
    RunningDecode decode(model(), {.max_rows = 8, .max_steps = max_length()});

    const int64_t first = decode.add(full.sources, full.prefixes, full.options);
    EXPECT_FALSE(decode.fits(decode.needs(small.sources, small.options)));
    EXPECT_THROW(decode.add(small.sources, small.prefixes, small.options), Error);
    decode.step();
    decode.step();
    // The caller of the first group is gone: its rows leave, and the small
    // group fits and decodes as it would alone.
    decode.cancel(first);
    EXPECT_TRUE(decode.idle());
    const int64_t second = decode.add(small.sources, small.prefixes, small.options);
    decode.step();

    // A call translate_batch refuses is refused here too, and nothing else
    // is disturbed; so is a group whose sentences may run longer than the
    // decode's step limit.
    Call bad = small;
    bad.prefixes[0] = {static_cast<int32_t>(model().weights().config.vocab_size)};
    EXPECT_THROW(decode.add(bad.sources, bad.prefixes, bad.options), Error);
    Call too_long = small;
    too_long.options.max_decoding_length = max_length() + 1;
    EXPECT_FALSE(decode.fits(decode.needs(too_long.sources, too_long.options)));
    EXPECT_THROW(decode.add(too_long.sources, too_long.prefixes, too_long.options), Error);

    // A call with nothing to translate is finished at once.
    const int64_t empty = decode.add({{model().eos_id()}}, {{small.prefixes[0]}}, greedy);
    EXPECT_TRUE(decode.finished(empty));
    EXPECT_EQ(decode.take(empty)[0][0].ids, small.prefixes[0]);

    while (!decode.idle()) decode.step();
    expect_same_results(decode.take(second), translate_batch(model(), small.sources, small.prefixes, greedy),
                        "the group after the cancelled one");
    EXPECT_FALSE(decode.finished(first));
    EXPECT_THROW(decode.take(first), Error);
}

INSTANTIATE_TEST_SUITE_P(Models, RunningDecodeTest, testing::Values("model-f32", "model-int8"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "model-f32" ? std::string("f32") : std::string("int8");
                         });

}  // namespace
}  // namespace nllb
