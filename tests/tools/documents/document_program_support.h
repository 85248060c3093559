// What the document formats' program tests share: nllb-translate's command
// line with the tiny fixture model, and texts compared the way the office
// programs and pandoc print them.
#pragma once

#include <string>
#include <vector>

namespace nllb::testing {

inline const std::string test_data = NLLB_TEST_DATA_DIR;
inline const std::string tiny_model = test_data + "/tiny-nllb/model-int8";
inline const std::string tiny_spm = test_data + "/tiny-nllb/spm.model";

// English to French at beam 2, from input to output.
inline std::vector<std::string> translate_arguments(const std::string& input, const std::string& output) {
    return {"--model",  tiny_model, "--spm", tiny_spm,   "--source", "eng_Latn", "--target",
            "fra_Latn", "--input",  input,   "--output", output,     "--beam",   "2"};
}

// Runs of white space as one space, none at either end: the office programs
// and pandoc wrap and indent.
inline std::string collapsed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace nllb::testing
