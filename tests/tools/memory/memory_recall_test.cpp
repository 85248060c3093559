#include "memory/memory_recall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace nllb::memory {
namespace {

namespace fs = std::filesystem;

// A stand-in for the model: each sentence comes back in capitals, so that
// what the model translated and what was recalled tell themselves apart.
std::vector<TextTranslation> capitals(const std::vector<TextRequest>& requests,
                                      std::vector<std::string>* seen) {
    std::vector<TextTranslation> results;
    for (const TextRequest& request : requests) {
        if (seen) seen->emplace_back(request.text);
        TextTranslation& result = results.emplace_back();
        result.text = std::string(request.text);
        for (const text::TextSpan& range :
             text::split_sentences(result.text, request.source_language)) {
            std::string upper = result.text.substr(range.begin, range.end - range.begin);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            result.spans.push_back({range, {{upper, -1.0f, {{{0, 1}, {0, 1}}}}}});
        }
    }
    return results;
}

class Recalling : public ::testing::Test {
protected:
    void SetUp() override {
        file =
            fs::temp_directory_path() / ("recall_test_" + std::to_string(::getpid()) + ".sqlite");
        fs::remove(file);
        memory.emplace(file);
        memory->remember({{"eng_Latn", "fra_Latn", "Good morning.", " Bonjour. ", ""},
                          {"eng_Latn", "fra_Latn", "See you soon. Take care.",
                           "À bientôt, prends soin de toi.", ""}});
    }
    void TearDown() override {
        memory.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    }

    fs::path file;
    std::optional<TranslationMemory> memory;
};

TEST_F(Recalling, OnlyWhatTheMemoryLacksReachesTheModelAndTheLayoutStays) {
    const std::vector<std::string> texts = {
        "Good morning.  How are you?\nGood   morning.",  // two recalled, one for the model
        "  See you soon.\n Take care.  ",                // the whole text recalled
        "Nothing known here. Really.",                   // left whole to the model
        "",
    };
    std::vector<TextRequest> requests;
    for (const std::string& text : texts) requests.push_back({text, "eng_Latn", "fra_Latn"});
    std::vector<std::string> seen;
    std::size_t recalled = 0;
    const auto results = translate_recalling(
        *memory, "", requests, {},
        [&](const std::vector<TextRequest>& model, const SpanBatchDone&) {
            return capitals(model, &seen);
        },
        &recalled);
    EXPECT_EQ(seen, (std::vector<std::string>{"How are you?", "Nothing known here. Really.", ""}));
    EXPECT_EQ(recalled, 4u);
    const std::vector<std::string> expected = {
        "Bonjour.  HOW ARE YOU?\nBonjour.",
        "À bientôt, prends soin de toi.",  // join_spans leaves the text's outer white space to its caller
        "NOTHING KNOWN HERE. REALLY.",
        "",
    };
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(join_spans(results[i], "fra_Latn"), expected[i]) << i;
    // The model's sentence keeps its alignment, moved to where it stands in
    // the text; a recalled one has none.
    const auto& first = results[0].spans;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[0].hypotheses.front().alignment.empty());
    ASSERT_EQ(first[1].hypotheses.front().alignment.size(), 1u);
    EXPECT_EQ(first[1].hypotheses.front().alignment.front().source.begin, first[1].range.begin);
}

TEST_F(Recalling, EachLanguagePairAndEachKeyHasItsOwnPairs) {
    memory->remember(
        {{"eng_Latn", "fra_Latn", "Good night.", "Bonne nuit.", memory_owner("alice")}});
    const struct {
        const char* source;
        const char* target;
        std::string owner;
        std::size_t recalled;
    } cases[] = {
        {"Good morning.", "fra_Latn", "", 1},
        {"Good morning.", "deu_Latn", "", 0},
        {"Good morning.", "fra_Latn", memory_owner("bob"), 1},  // the shared pair serves every key
        {"Good night.", "fra_Latn", memory_owner("alice"), 1},
        {"Good night.", "fra_Latn", memory_owner("bob"), 0},
        {"Good night.", "fra_Latn", "", 0},
    };
    for (const auto& c : cases) {
        const Recall recall(*memory, c.owner, {{c.source, "eng_Latn", c.target}});
        EXPECT_EQ(recall.recalled(0), c.recalled) << c.source << " " << c.target << " " << c.owner;
        EXPECT_EQ(recall.model_requests().size(), 1 - c.recalled);
    }
}

// Progress while the model works: the assembled spans count as finished in
// order, a recalled sentence at once, the model's as its batch comes back.
TEST_F(Recalling, PartialResultsCountFinishedSpansInOrder) {
    const std::string text = "Good morning. First one. Good morning. Second one.";
    const Recall recall(*memory, "", {{text, "eng_Latn", "fra_Latn"}});
    std::vector<TextTranslation> model = capitals(recall.model_requests(), nullptr);
    ASSERT_EQ(model.size(), 2u);
    model[1].spans.front().hypotheses.clear();  // the second sentence not back yet
    std::size_t done = 0;
    recall.assemble(model, 1, &done);
    EXPECT_EQ(done, 3u);
    recall.assemble(model, 0, &done);
    EXPECT_EQ(done, 1u);
}

}  // namespace
}  // namespace nllb::memory
