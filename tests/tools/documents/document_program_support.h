// What the document formats' program tests share: nllb-translate's command
// line with the tiny fixture model, and texts compared the way the office
// programs and pandoc print them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "api/translator.h"
#include "documents/document.h"
#include "program_run.h"
#include "temp_dir.h"

namespace nllb::testing {

inline const std::string test_data = NLLB_TEST_DATA_DIR;
inline const std::string tiny_model = test_data + "/tiny-nllb/model-int8";
inline const std::string tiny_spm = test_data + "/tiny-nllb/spm.model";

// English to French at beam 2, from input to output.
inline std::vector<std::string> translate_arguments(const std::string& input,
                                                    const std::string& output) {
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

// The library's translation of each block's text alone, as
// translate_arguments asks for it, white space collapsed; blank ones left out.
inline std::vector<std::string> block_translations(const nllb::documents::Document& document) {
    const nllb::Translator translator(tiny_model, tiny_spm);
    nllb::TranslationOptions options;
    options.beam_size = 2;
    std::vector<std::string> translations;
    for (const nllb::markup::Block& block : document.blocks()) {
        const std::string translation = collapsed(
            translator.translate(nllb::markup::plain_text(block), "eng_Latn", "fra_Latn", options));
        if (!translation.empty()) translations.push_back(translation);
    }
    return translations;
}

struct Refusal {
    std::string file;     // in the test's folder
    std::string message;  // what standard error holds
};

// nllb-translate refuses each file with its message and exit status 2, and
// leaves neither the output nor any other file behind.
inline void expect_refused(const TempDir& dir, const std::vector<Refusal>& refusals,
                           const std::string& output_name) {
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(dir.path()), {});
    };
    const auto before = files();
    for (const Refusal& refusal : refusals) {
        const std::string output = (dir / output_name).string();
        const ProgramOutcome run = run_program(
            NLLB_TRANSLATE_PROGRAM, translate_arguments((dir / refusal.file).string(), output));
        EXPECT_EQ(run.status, 2) << refusal.file;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos)
            << refusal.file << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(output)) << refusal.file;
        EXPECT_EQ(files(), before) << refusal.file << ": no file left behind";
    }
}

}  // namespace nllb::testing
