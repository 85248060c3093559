// config.json options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "model/config.h"

namespace nllb {
namespace {

TEST(ModelConfig, ReadsTheNllbConfigAndIgnoresExtraKeys) {
    const ModelConfig config = parse_model_config(R"({
  "add_source_bos": false, "add_source_eos": true, "bos_token": "<s>",
  "decoder_start_token": "<go>", "eos_token": "</e>", "layer_norm_epsilon": null,
  "multi_query_attention": false, "unk_token": "<u>",
  "future_option": {"nested": [1, 2, {"x": null}]}, "another": 1e300 })");
    EXPECT_EQ(config.decoder_start_token, "<go>");
    EXPECT_EQ(config.eos_token, "</e>");
    EXPECT_EQ(config.unk_token, "<u>");
    EXPECT_TRUE(config.add_source_eos);
    // A null epsilon counts as not given, so the default 1e-5 stays.
    EXPECT_EQ(config.layer_norm_epsilon, 1e-5f);
}

TEST(ModelConfig, NumericEpsilonOverridesTheDefault) {
    EXPECT_EQ(parse_model_config(R"({"layer_norm_epsilon": 1e-6})").layer_norm_epsilon, 1e-6f);
    EXPECT_EQ(parse_model_config("{}").unk_token, "<unk>");
}

// The rows with key x show that a key the reader ignores must still hold valid JSON: 1e999
// overflows a double, whose limit is about 1.8e308, while the 1e300 accepted above fits.
TEST(ModelConfig, RejectsWrongTypesUnsupportedOptionsAndBrokenJson) {
    // None of these brackets is ever closed. A parser that recursed once per bracket could run out
    // of stack, so the error has to come before that.
    const std::string deep = std::string(100000, '[');
    for (const std::string& text : std::vector<std::string>{
             R"({"unk_token": 3})", R"({"unk_token": ""})", R"({"add_source_bos": "no"})",
             R"({"layer_norm_epsilon": -1})", R"({"layer_norm_epsilon": "small"})",
             R"({"multi_query_attention": true})", R"({"x": 1e999})", R"({"x": "\ud800"})",
             R"({"x": "\u12"})", R"({"x": "abc)", "[]", "", "{} {}", R"({"x": 01})",
             "{\"x\": \"\xff\"}", "{\"x\": " + deep + "}"}) {
        // The nested row is over 100000 characters long, so only a prefix goes into the failure
        // message.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_THROW(parse_model_config(text), Error);
    }
}

}  // namespace
}  // namespace nllb
