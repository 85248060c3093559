// The decoding options have one table of limits (decoding/decoding_options.h):
// the C ABI, the translator's options and the search must accept and refuse
// the same values at its edges, with the same message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "api/c_options.h"
#include "api/translation_options.h"
#include "decoding/decoding_options.h"
#include "decoding/search.h"
#include "error.h"
#include "support/random_model.h"
#include "temp_dir.h"

namespace nllb {
namespace {

// Positions beyond decoding_length_limit, so that the model's table never
// decides a length the options table should.
const Model& long_model() {
    // Both statics are built once, on the first call. dir comes before model because static locals
    // are destroyed in reverse order: the model is released while the directory it was loaded from
    // still has its TempDir object.
    static const testing::TempDir dir;
    static const auto model = [] {
        RandomModelShape shape;
        shape.max_positions = 2 * decoding_length_limit;
        write_random_model(dir.path(), shape, false);
        return Model::load(dir.path());
    }();
    return *model;
}

// The refusal's message, or nothing when the options pass.
template <typename Check>
std::optional<std::string> refusal(Check check) {
    // Only Error counts as a refusal. Another exception type passes through and fails the test
    // instead of being taken for a rejected value.
    try {
        check();
        return std::nullopt;
    } catch (const Error& error) {
        // The message is copied into a std::string here, since what() points into an exception
        // that ends with this handler.
        return error.what();
    }
}

// Copies the options one by one into the C struct, on top of the C defaults, so that fields not
// set here hold accepted values. An option left out of this list would be tested at its default,
// and its edge rows would no longer reach the C ABI.
std::optional<std::string> c_abi_refusal(const DecodingOptions& options) {
    nllb_options c = default_c_options();
    c.beam_size = options.beam_size;
    c.max_decoding_length = options.max_decoding_length;
    c.length_penalty = options.length_penalty;
    c.repetition_penalty = options.repetition_penalty;
    c.no_repeat_ngram_size = options.no_repeat_ngram_size;
    c.disable_unk = options.disable_unk ? 1 : 0;
    c.replace_unknowns = options.replace_unknowns ? 1 : 0;
    c.num_hypotheses = options.num_hypotheses;
    return refusal([&] { read_c_options(&c); });
}

std::optional<std::string> translator_refusal(const DecodingOptions& options) {
    TranslationOptions translation;
    // Assigns the DecodingOptions base part as a whole, which leaves the other translation options
    // at their defaults. Unlike the C struct above, this needs no change when a decoding option is
    // added.
    static_cast<DecodingOptions&>(translation) = options;
    return refusal([&] { validate(translation); });
}

std::optional<std::string> search_refusal(const DecodingOptions& options) {
    SearchOptions search;
    static_cast<DecodingOptions&>(search) = options;
    // A source without content is checked and not decoded: a beam of 64 over
    // 4096 steps costs nothing here.
    return refusal([&] { translate_batch(long_model(), {{2}}, {{4}}, search); });
}

// One row of the table: set changes a default DecodingOptions, and accepted is the verdict
// expected from all three entry points. A plain function pointer is enough because the lambdas
// capture nothing.
struct Edge {
    const char* name;
    void (*set)(DecodingOptions&);
    bool accepted;
};

// The largest finite float and infinity sit on the two sides of one edge: a penalty may be as
// large as a float can hold, but it must be finite.
constexpr float largest = std::numeric_limits<float>::max();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The "defaults" row comes first as the baseline: with it accepted, a refusal in a later row comes
// from what that row changed. Integer limits are tested in pairs, the last accepted value and its
// neighbour, such as beam_size_limit and beam_size_limit + 1.
const Edge edges[] = {
    {"defaults", [](DecodingOptions&) {}, true},
    {"beam 0", [](DecodingOptions& o) { o.beam_size = 0; }, false},
    {"beam 1", [](DecodingOptions& o) { o.beam_size = 1; }, true},
    {"beam at the limit", [](DecodingOptions& o) { o.beam_size = beam_size_limit; }, true},
    {"beam past the limit", [](DecodingOptions& o) { o.beam_size = beam_size_limit + 1; }, false},
    {"length 0", [](DecodingOptions& o) { o.max_decoding_length = 0; }, false},
    {"length 1", [](DecodingOptions& o) { o.max_decoding_length = 1; }, true},
    {"length at the limit",
     [](DecodingOptions& o) { o.max_decoding_length = decoding_length_limit; }, true},
    {"length past the limit",
     [](DecodingOptions& o) { o.max_decoding_length = decoding_length_limit + 1; }, false},
    {"length penalty most negative", [](DecodingOptions& o) { o.length_penalty = -largest; }, true},
    {"length penalty infinite", [](DecodingOptions& o) { o.length_penalty = infinity; }, false},
    {"length penalty NaN", [](DecodingOptions& o) { o.length_penalty = std::nanf(""); }, false},
    {"repetition penalty smallest",
     [](DecodingOptions& o) { o.repetition_penalty = std::numeric_limits<float>::denorm_min(); },
     true},
    {"repetition penalty largest", [](DecodingOptions& o) { o.repetition_penalty = largest; },
     true},
    {"repetition penalty 0", [](DecodingOptions& o) { o.repetition_penalty = 0.0f; }, false},
    {"repetition penalty negative", [](DecodingOptions& o) { o.repetition_penalty = -1.0f; },
     false},
    {"repetition penalty infinite", [](DecodingOptions& o) { o.repetition_penalty = infinity; },
     false},
    {"repetition penalty NaN", [](DecodingOptions& o) { o.repetition_penalty = std::nanf(""); },
     false},
    {"n-gram size 0", [](DecodingOptions& o) { o.no_repeat_ngram_size = 0; }, true},
    {"n-gram size negative", [](DecodingOptions& o) { o.no_repeat_ngram_size = -1; }, false},
    {"hypotheses 0", [](DecodingOptions& o) { o.num_hypotheses = 0; }, false},
    {"hypotheses as many as beams", [](DecodingOptions& o) { o.num_hypotheses = o.beam_size; },
     true},
    {"hypotheses past the beams", [](DecodingOptions& o) { o.num_hypotheses = o.beam_size + 1; },
     false},
    {"hypotheses of the widest beam",
     [](DecodingOptions& o) {
         // Both values have to rise together, because the number of hypotheses is bounded by the
         // beam size of the same options and not by a fixed number.
         o.beam_size = beam_size_limit;
         o.num_hypotheses = beam_size_limit;
     },
     true},
    {"two hypotheses with greedy search",
     [](DecodingOptions& o) {
         // The same rule at the narrowest beam: 2 hypotheses are more than 1 beam.
         o.beam_size = 1;
         o.num_hypotheses = 2;
     },
     false},
};

// The C ABI's verdict is checked against the table, then the other two are compared with the C
// ABI's result. The comparison is between optional strings, so it holds only if both accept or
// both refuse with identical text.
TEST(OptionLimits, EveryEntryPointDrawsTheSameEdges) {
    // With a shorter position table, a row at the length limit could be refused because of the
    // model, and the search would seem to disagree with the other two.
    ASSERT_GT(long_model().weights().config.max_positions, decoding_length_limit);
    for (const Edge& edge : edges) {
        DecodingOptions options;
        edge.set(options);
        const auto c_abi = c_abi_refusal(options);
        // The printed message explains an unexpected refusal; it is empty when a value was
        // accepted that should not have been.
        EXPECT_EQ(!c_abi.has_value(), edge.accepted) << edge.name << ": " << c_abi.value_or("");
        EXPECT_EQ(translator_refusal(options), c_abi) << edge.name;
        EXPECT_EQ(search_refusal(options), c_abi) << edge.name;
    }
}

}  // namespace
}  // namespace nllb
