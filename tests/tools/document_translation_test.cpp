// The layout and batching rules of nllb-translate, with a stand-in translator
// that splits and joins like the library's sentence mode but "translates" each
// sentence by a rule the test chooses.
#include "translate/document_translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "text/sentence_joiner.h"
#include "text/sentence_splitter.h"

namespace nllb::cli {
namespace {

class SentenceModeStandIn {
public:
    explicit SentenceModeStandIn(std::string target = "fra_Latn") : target_(std::move(target)) {}

    // Sentences with a given translation; every other sentence becomes <sentence>.
    std::map<std::string, std::string> fixed_translations;
    std::vector<std::string> calls;

    std::string operator()(std::string_view text) {
        calls.emplace_back(text);
        const auto sentences = text::split_sentences(text, "eng_Latn");
        std::vector<std::string> translations;
        for (const auto& span : sentences) {
            const std::string sentence(text.substr(span.begin, span.end - span.begin));
            const auto found = fixed_translations.find(sentence);
            translations.push_back(found != fixed_translations.end() ? found->second : "<" + sentence + ">");
        }
        return text::join_sentences(text, sentences, translations, target_);
    }

private:
    std::string target_;
};

struct Outcome {
    std::string output;
    std::vector<std::string> writes;
    std::vector<std::size_t> progress;
};

Outcome translate_document(std::string_view input, SentenceModeStandIn& translator,
                       std::string_view target = "fra_Latn") {
    const DocumentTranslation document(input, "eng_Latn", target);
    Outcome run;
    document.run([&](std::string_view text) { return translator(text); },
                 [&](std::string_view bytes) {
                     run.writes.emplace_back(bytes);
                     run.output += bytes;
                 },
                 [&](std::size_t done) { run.progress.push_back(done); });
    return run;
}

std::string numbered_sentences(int first, int count) {
    std::string line;
    for (int i = first; i < first + count; ++i) {
        if (!line.empty()) line += ' ';
        line += 'S';
        line += std::to_string(i);
        line += '.';
    }
    return line;
}

std::size_t sentences_in(const std::string& call) {
    return static_cast<std::size_t>(std::count(call.begin(), call.end(), '.'));
}

TEST(DocumentTranslation, KeepsTheLayoutAroundTheSentences) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"paragraphs", "One. Two.\nThree.\n\nFour.\n", "<One.> <Two.>\n<Three.>\n\n<Four.>\n"},
        {"no final line break", "One.\n\nTwo.", "<One.>\n\n<Two.>"},
        {"blank and white-space lines around", "\n \t\n\nOne.\n  \n\n", "\n \t\n\n<One.>\n  \n\n"},
        {"indentation and trailing spaces", "  One.  Two. \n\tThree.", "  <One.>  <Two.> \n\t<Three.>"},
        {"Windows line ends", "One.\r\n\r\nTwo.\r\n", "<One.>\r\n\r\n<Two.>\r\n"},
        {"empty", "", ""},
        {"white space only", " \n\n\t", " \n\n\t"},
        {"invalid UTF-8 replaced", "Caf\xff.\n\xc3\n", "<Caf\xef\xbf\xbd.>\n<\xef\xbf\xbd>\n"},
    };
    for (const auto& c : cases) {
        SentenceModeStandIn translator;
        const Outcome run = translate_document(c.input, translator);
        EXPECT_EQ(run.output, c.expected) << c.name;
        for (std::size_t i = 0; i + 1 < run.writes.size(); ++i)
            EXPECT_EQ(run.writes[i].back(), '\n') << c.name << ": output handed out in part of a line";
    }
}

TEST(DocumentTranslation, CallsHoldWholeLinesOfAtMostOneBatch) {
    // Lines of 20 sentences: two do not fit into one call, so each is a call.
    std::string input;
    for (int line = 0; line < 3; ++line) input += numbered_sentences(line * 20, 20) + "\n";
    // 40 lines of one sentence fill calls of 32.
    for (int line = 0; line < 40; ++line) input += numbered_sentences(100 + line, 1) + "\n";

    SentenceModeStandIn translator;
    const DocumentTranslation document(input, "eng_Latn", "fra_Latn");
    EXPECT_EQ(document.sentence_count(), 100u);
    const Outcome run = translate_document(input, translator);

    std::vector<std::size_t> sizes;
    for (const auto& call : translator.calls) sizes.push_back(sentences_in(call));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 32, 28}));
    EXPECT_EQ(run.progress, (std::vector<std::size_t>{20, 40, 72, 100}));
    SentenceModeStandIn whole;
    EXPECT_EQ(run.output, whole(input) + "\n");
}

TEST(DocumentTranslation, ALineLongerThanABatchIsCutAndJoinedAsTheLibraryJoinsIt) {
    const std::string input = "Intro.\n" + numbered_sentences(0, 70) + "\nEnd.";
    for (const std::string target : {"fra_Latn", "zho_Hans"}) {
        SentenceModeStandIn translator(target);
        const Outcome run = translate_document(input, translator, target);
        std::vector<std::size_t> sizes;
        for (const auto& call : translator.calls) sizes.push_back(sentences_in(call));
        // The cut line does not fit after "Intro.", so it starts a call of its own.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 32, 32, 7})) << target;
        SentenceModeStandIn whole(target);
        EXPECT_EQ(run.output, whole(input)) << target;
    }
}

TEST(DocumentTranslation, ALineStaysInPlaceWhenItsTranslationIsEmptyOrBreaksTheLine) {
    const std::string input = "One.\nTwo.\n\nThree. Four.\n";
    const struct {
        const char* name;
        std::map<std::string, std::string> fixed_translations;
        std::string expected;
    } cases[] = {
        {"empty line", {{"Two.", ""}}, "<One.>\n\n\n<Three.> <Four.>\n"},
        {"empty first line", {{"One.", ""}}, "\n<Two.>\n\n<Three.> <Four.>\n"},
        {"one of two sentences empty", {{"Three.", ""}}, "<One.>\n<Two.>\n\n<Four.>\n"},
        {"line break in a translation", {{"Two.", "a\nb"}}, "<One.>\na b\n\n<Three.> <Four.>\n"},
    };
    for (const auto& c : cases) {
        SentenceModeStandIn translator;
        translator.fixed_translations = c.fixed_translations;
        EXPECT_EQ(translate_document(input, translator).output, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nllb::cli
