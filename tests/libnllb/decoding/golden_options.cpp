/*
 * Turns golden-options.json into search options and expected hypotheses for tests of the decoding
 * controls. The file is parsed once, and both the option sets and the cases are built from it on
 * first use and then shared by reference. A case's results are keyed by model and then by option
 * set name, which is how a test pairs them with the sets.
 */
#include "golden_options.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "golden_cases.h"

namespace nllb::test {
namespace {

const nlohmann::json& options_json() {
    static const nlohmann::json json = [] {
        std::ifstream file(fixture_dir() / "golden-options.json");
        if (!file) throw std::runtime_error("cannot open golden-options.json");
        return nlohmann::json::parse(file);
    }();
    return json;
}

SearchOptions search_options(const nlohmann::json& set) {
    SearchOptions options;  // the reference defaults for everything the set leaves out
    // One length limit from the top of the file applies to every set; a set cannot override it, as
    // the key is not accepted below.
    options.max_decoding_length = options_json().at("max_decoding_length").get<int>();
    // An unknown key throws, so a set never runs with one of its options silently ignored.
    for (const auto& [key, value] : set.items()) {
        if (key == "beam_size") options.beam_size = value.get<int>();
        else if (key == "num_hypotheses") options.num_hypotheses = value.get<int>();
        else if (key == "length_penalty") options.length_penalty = value.get<float>();
        else if (key == "repetition_penalty") options.repetition_penalty = value.get<float>();
        else if (key == "no_repeat_ngram_size") options.no_repeat_ngram_size = value.get<int>();
        else if (key == "disable_unk") options.disable_unk = value.get<bool>();
        else if (key == "replace_unknowns") options.replace_unknowns = value.get<bool>();
        else throw std::runtime_error("golden-options.json: unknown option " + key);
    }
    return options;
}

}  // namespace

const std::vector<OptionSet>& option_sets() {
    static const std::vector<OptionSet> sets = [] {
        std::vector<OptionSet> parsed;
        // The library's default object type sorts its keys, so the sets come in name order and not
        // in file order.
        for (const auto& [name, set] : options_json().at("option_sets").items())
            parsed.push_back({name, search_options(set)});
        return parsed;
    }();
    return sets;
}

const std::vector<OptionsCase>& options_cases() {
    static const std::vector<OptionsCase> cases = [] {
        std::vector<OptionsCase> parsed;
        for (const auto& entry : options_json().at("cases")) {
            OptionsCase c;
            c.id = entry.at("id").get<std::string>();
            c.text = entry.at("text").get<std::string>();
            c.source_language = entry.at("src_lang").get<std::string>();
            c.target_language = entry.at("tgt_lang").get<std::string>();
            c.source_tokens = entry.at("source_tokens").get<std::vector<std::string>>();
            // Hypotheses are appended in the order of their JSON array, so an index here matches
            // the index there. The map entries appear with the first hypothesis, so a set with an
            // empty array leaves no entry.
            for (const auto& [model, sets] : entry.at("results").items())
                for (const auto& [set, hypotheses] : sets.items())
                    for (const auto& hypothesis : hypotheses)
                        c.results[model][set].push_back({hypothesis.at("tokens").get<std::vector<std::string>>(),
                                                         hypothesis.at("score").get<float>(),
                                                         hypothesis.at("text_skip_special").get<std::string>()});
            parsed.push_back(std::move(c));
        }
        return parsed;
    }();
    return cases;
}

}  // namespace nllb::test
