// tests/data/tiny-nllb/golden-options.json as the decoding tests use it: the
// reference engine's hypotheses under each set of decoding controls.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "decoding/search.h"

namespace nllb::test {

struct OptionSet {
    std::string name;
    SearchOptions options;  // max_decoding_length and the set's controls
};
inline void PrintTo(const OptionSet& set, std::ostream* out) { *out << set.name; }

struct ExpectedHypothesis {
    std::vector<std::string> tokens;  // target-language token first
    float score = 0.0f;
    std::string text;  // without special tokens
};

struct OptionsCase {
    std::string id;
    std::string text;
    std::string source_language;
    std::string target_language;
    std::vector<std::string> source_tokens;
    // Keyed by model ("model-f32", "model-int8"), then option set name.
    std::map<std::string, std::map<std::string, std::vector<ExpectedHypothesis>>> results;
};

const std::vector<OptionSet>& option_sets();
const std::vector<OptionsCase>& options_cases();

}  // namespace nllb::test
