// nllb-translate's document path on the tiny fixture model counts the model's
// work: blank lines, a sentence translated to nothing and paragraphs longer
// than a batch still decode each sentence exactly once, in full batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/model_work.h"
#include "api/translator.h"
#include "translate/document_translation.h"

namespace {

const std::filesystem::path fixture_root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

// Counts line breaks, so a last line without one is not included; input and output are measured
// the same way.
std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DocumentWork, EachSentenceIsDecodedOnceInBatchesOfThirtyTwo) {
    const nllb::Translator translator(fixture_root / "model-int8", fixture_root / "spm.model");
    nllb::TranslationOptions options;
    options.beam_size = 2;
    // The fixture model translates "Why?" to nothing in French.
    ASSERT_EQ(translator.translate("Why?", "eng_Latn", "fra_Latn", options), "");

    const std::vector<std::string> sentences = {"Hello world!", "This is a test.", "Why?",
                                                "I love pizza and music."};
    std::string input = "\r\n  Why?\r\n\r\n";
    // Starts at 1 for the "Why?" in the opening lines.
    std::size_t count = 1;
    for (int paragraph = 0; paragraph < 3; ++paragraph) {
        // Each paragraph has 45 sentences, more than a batch of 32, and starts one sentence
        // further on in the list. The sum is 1 + 3 * 45 + 3 = 139.
        for (int i = 0; i < 45; ++i, ++count) input += (i > 0 ? " " : "") + sentences[(i + paragraph) % 4];
        input += "\n\n\t\n";
    }
    input += "This is a test. Why?\nWhy?";
    count += 3;

    std::string output;
    std::vector<std::size_t> progress;
    // The counters keep running, so the test compares differences. This reading comes after the
    // check of "Why?" above, whose work is thereby left out.
    const nllb::ModelWork before = nllb::model_work();
    nllb::cli::translate_document(
        input, "eng_Latn", "fra_Latn",
        [&](const std::vector<nllb::TextRequest>& requests, const nllb::SpanBatchDone& batch_done) {
            return translator.translate_spans(requests, options, batch_done);
        },
        [&](std::string_view bytes) { output += bytes; },
        [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, count);
            progress.push_back(done);
        });
    const nllb::ModelWork after = nllb::model_work();

    EXPECT_EQ(after.sources - before.sources, count);
    // Rounds up: 139 sentences make four full batches and one of 11, so 5 calls. A batch cut short
    // at a paragraph or blank line would raise the number.
    EXPECT_EQ(after.batch_calls - before.batch_calls, (count + 31) / 32);
    EXPECT_EQ(progress.size(), (count + 31) / 32);
    EXPECT_EQ(lines_of(output), lines_of(input));
    EXPECT_EQ(output.substr(0, 8), "\r\n  \r\n\r\n") << "the line translated to nothing stays in place";
    // Nothing follows the last line break, and no break was added for the empty line.
    EXPECT_EQ(output.substr(output.rfind('\n')), "\n") << "the last line is translated to nothing";
}

}  // namespace
