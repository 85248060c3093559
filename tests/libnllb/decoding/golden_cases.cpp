/*
 * Reads the tiny fixture's golden.json into typed cases and hands out the models that tests
 * compare with them. The JSON, the cases, the mode table and the models each sit in a
 * function-local static, filled on first use and returned by reference. Parsing a case walks the
 * mode table, so a mode added there needs a result under every label in the JSON. A missing file
 * or required key throws.
 */
#include "golden_cases.h"

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace nllb::test {

const GoldenResult& GoldenCase::result(const std::string& label, const std::string& mode) const {
    for (const auto& [result_label, modes] : results)
        if (result_label == label)
            for (const auto& [result_mode, result] : modes)
                if (result_mode == mode) return result;
    throw std::runtime_error("golden.json has no " + label + " " + mode + " result for " + id);
}

std::filesystem::path fixture_dir() { return std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb"; }

namespace {

const nlohmann::json& golden_json() {
    // If the lambda throws, the static stays uninitialized and the next call tries again.
    static const nlohmann::json json = [] {
        std::ifstream file(fixture_dir() / "golden.json");
        if (!file) throw std::runtime_error("cannot open golden.json");
        return nlohmann::json::parse(file);
    }();
    return json;
}

}  // namespace

const std::vector<GoldenCase>& golden_cases() {
    static const std::vector<GoldenCase> cases = [] {
        const nlohmann::json& json = golden_json();
        std::vector<GoldenCase> parsed;
        for (const auto& entry : json.at("cases")) {
            GoldenCase c;
            c.id = entry.at("id").get<std::string>();
            c.source_ids = entry.at("source_ids").get<std::vector<int32_t>>();
            for (const auto& [label, modes] : entry.at("results").items()) {
                std::vector<std::pair<std::string, GoldenResult>> by_mode;
                for (const auto& mode : decoding_modes()) {
                    const auto& result = modes.at(mode.name);
                    by_mode.emplace_back(mode.name, GoldenResult{result.at("ids").get<std::vector<int32_t>>(),
                                                                 result.at("score").get<float>()});
                }
                // Optional in the JSON: cases without these logits keep an empty vector.
                if (label == "model-f32" && modes.contains("greedy_logits_first_steps"))
                    c.float32_first_logits =
                        modes.at("greedy_logits_first_steps").get<std::vector<std::vector<float>>>();
                c.results.emplace_back(label, std::move(by_mode));
            }
            // Takes the first id of the float32 greedy output as the target language, so it has to
            // run after the loop above has filled the results.
            c.target_language = c.result("model-f32", "greedy").ids.at(0);
            parsed.push_back(std::move(c));
        }
        return parsed;
    }();
    return cases;
}

const std::vector<DecodingMode>& decoding_modes() {
    static const std::vector<DecodingMode> modes = {{"greedy", 1}, {"beam2", 2}, {"beam4", 4}};
    return modes;
}

int golden_max_decoding_length() {
    return golden_json().at("settings").at("max_decoding_length").get<int>();
}

const Model& fixture_model(const std::string& directory, ComputeType compute_type) {
    static std::map<std::pair<std::string, ComputeType>, std::unique_ptr<Model>> loaded;
    // The first request for a pair inserts a null pointer, which the next line fills. A load that
    // throws leaves it null, so a later call loads again.
    auto& model = loaded[{directory, compute_type}];
    if (!model) model = Model::load(fixture_dir() / directory, compute_type);
    return *model;
}

}  // namespace nllb::test
