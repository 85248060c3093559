// nllb-document-bench run briefly with the tiny model: both ways translate
// the same sentences in as many translate_batch calls (one per 32), and the
// figures come side by side; a command line it cannot read exits with 2.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program_run.h"

namespace {

using nllb::testing::run_program;

// The two figures of a row of the table.
std::pair<long, long> row(const std::string& out, const std::string& name) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex(name + R"( +([0-9.]+) +([0-9.]+)\n)"))) << out;
    if (match.empty()) return {-1, -1};
    return {std::stol(match[1]), std::stol(match[2])};
}

TEST(DocumentBench, BothWaysTranslateTheSameSentencesInBatchesOf32) {
    const auto run = run_program(NLLB_DOCUMENT_BENCH_PROGRAM, {"--paragraphs", "12"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("document (.docx)"), std::string::npos) << run.out;
    const auto [document_sentences, text_sentences] = row(run.out, "sentences");
    EXPECT_EQ(document_sentences, 12 * 3 + 2);  // and two headings
    EXPECT_EQ(text_sentences, document_sentences);
    const auto [document_batches, text_batches] = row(run.out, "translate_batch calls");
    EXPECT_EQ(document_batches, (document_sentences + 31) / 32);
    EXPECT_EQ(text_batches, document_batches);
    for (const char* figure : {"seconds, all", "peak resident, MB", "around it / translate_spans, %"})
        EXPECT_NE(run.out.find(figure), std::string::npos) << figure;
}

TEST(DocumentBench, ACommandLineItCannotReadExitsWithTwoAndSaysWhy) {
    const auto run = run_program(NLLB_DOCUMENT_BENCH_PROGRAM, {"--paragraphs", "0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--paragraphs needs a whole number"), std::string::npos) << run.err;
    const auto missing = run_program(NLLB_DOCUMENT_BENCH_PROGRAM, {"--paragraphs", "1", "--model", "no-such-model"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("no-such-model"), std::string::npos) << missing.err;
}

}  // namespace
