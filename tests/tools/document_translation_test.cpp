// The layout rules of nllb-translate, with a stand-in for the library's
// sentence mode that splits with the library's splitter but "translates" each
// sentence by a rule the test chooses, in batches of a size the test chooses.
#include "translate/document_translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "text/sentence_splitter.h"
#include "text/utf8.h"

namespace nllb::cli {
namespace {

// Has the call shape of the library's sentence mode, so translate_document can be run without a
// model. The fields are set before the call and the call does not change them, so one object can
// serve several runs.
class SentenceModeStandIn {
public:
    // Sentences with a given translation; every other sentence becomes <sentence>.
    std::map<std::string, std::string> fixed_translations;
    // Sentences given no hypothesis at all, as the library does for a sentence without pieces.
    std::vector<std::string> without_hypothesis;
    std::size_t spans_per_batch = 32;

    // Works in two passes. The first splits the requests and counts the sentences, because the
    // total has to be known at the first report; the second fills in the translations and reports
    // after each batch. A report passes the whole result list, in which spans beyond done still
    // have no hypotheses.
    std::vector<TextTranslation> operator()(const std::vector<TextRequest>& requests,
                                            const SpanBatchDone& batch_done) const {
        std::vector<TextTranslation> results;
        std::size_t total = 0;
        for (const TextRequest& request : requests) {
            // Invalid bytes are replaced before splitting, because the ranges index into the
            // cleaned text: a replaced byte grows from one byte to three and would shift offsets
            // taken from the original.
            TextTranslation result{replace_invalid_utf8(request.text), {}};
            for (const auto& range : text::split_sentences(result.text, request.source_language))
                result.spans.push_back({range, {}});
            total += result.spans.size();
            results.push_back(std::move(result));
        }
        std::size_t done = 0;
        for (TextTranslation& result : results) {
            for (SpanTranslation& span : result.spans) {
                const std::string sentence =
                    result.text.substr(span.range.begin, span.range.end - span.range.begin);
                // A sentence listed here keeps an empty hypothesis list, which differs from a
                // hypothesis with empty text, but it still counts as done below.
                if (std::find(without_hypothesis.begin(), without_hypothesis.end(), sentence) ==
                    without_hypothesis.end()) {
                    const auto found = fixed_translations.find(sentence);
                    span.hypotheses.push_back(
                        {found != fixed_translations.end() ? found->second : "<" + sentence + ">", -1.0f});
                }
                // Reports at each full batch and once more for a shorter rest: 43 sentences in
                // batches of 32 report at 32 and 43. If the last batch is full, both conditions
                // meet in one report. Without sentences there is no report at all, so the caller
                // must write blank text without one.
                if (++done % spans_per_batch == 0 || done == total) batch_done(results, done, total);
            }
        }
        return results;
    }
};

// Keeps the pieces handed out apart from their sum, so tests can check both the final text and
// when its parts arrived.
struct Outcome {
    std::string output;
    std::vector<std::string> writes;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
};

Outcome translate(std::string_view input, const SentenceModeStandIn& translator,
                  std::string_view target = "fra_Latn") {
    Outcome run;
    translate_document(
        input, "eng_Latn", target,
        [&](const std::vector<TextRequest>& requests, const SpanBatchDone& batch_done) {
            return translator(requests, batch_done);
        },
        [&](std::string_view bytes) {
            // The bytes are copied at once, since a view need not stay valid after the callback
            // returns.
            run.writes.emplace_back(bytes);
            run.output += bytes;
        },
        [&](std::size_t done, std::size_t total) { run.progress.emplace_back(done, total); });
    return run;
}

// Joins sentences with single spaces and adds no line break: first 40 and count 3 give "S40. S41.
// S42.".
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
        // The layout must not depend on where batches end. At size 1, "One. Two." is reported
        // while its second sentence is still untranslated, and the line must be held back until
        // then.
        for (const std::size_t batch : {1, 2, 32}) {
            SentenceModeStandIn translator;
            translator.spans_per_batch = batch;
            const Outcome run = translate(c.input, translator);
            EXPECT_EQ(run.output, c.expected) << c.name << ", batch " << batch;
            // The last piece is left out because a text may end without a line break. Writing i +
            // 1 on the left avoids subtracting from a size of zero.
            for (std::size_t i = 0; i + 1 < run.writes.size(); ++i)
                EXPECT_EQ(run.writes[i].back(), '\n') << c.name << ": output handed out in part of a line";
        }
    }
}

TEST(DocumentTranslation, HandsOutEachLineOnceItsSentencesAreTranslated) {
    // 40 lines of one sentence, then one of 3: batches of 32 finish lines 1-32,
    // then the rest.
    std::string input;
    for (int line = 0; line < 40; ++line) input += numbered_sentences(line, 1) + "\n";
    input += numbered_sentences(40, 3);
    SentenceModeStandIn translator;
    const Outcome run = translate(input, translator);

    using Progress = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(run.progress, (Progress{{32, 43}, {43, 43}}));
    ASSERT_EQ(run.writes.size(), 3u);
    EXPECT_EQ(std::count(run.writes[0].begin(), run.writes[0].end(), '\n'), 32);
    EXPECT_EQ(run.writes[2], "<S40.> <S41.> <S42.>");
}

TEST(DocumentTranslation, ALineLongerThanABatchIsJoinedAsTheLibraryJoinsTheText) {
    // With 32 to a batch, the first ends at S30, the second at S62, and the third holds the last 7
    // sentences of the long line and "End.", 72 in total.
    const std::string input = "Intro.\n" + numbered_sentences(0, 70) + "\nEnd.";
    for (const std::string target : {"fra_Latn", "zho_Hans"}) {
        SentenceModeStandIn translator;
        const Outcome run = translate(input, translator, target);
        const auto whole = translator({{input, "eng_Latn", target}}, [](auto&&...) {});
        EXPECT_EQ(run.output, join_spans(whole.front(), target)) << target;
        EXPECT_EQ(run.progress.back(), std::make_pair(std::size_t{72}, std::size_t{72}));
    }
}

TEST(DocumentTranslation, ALineStaysInPlaceWhenItsTranslationIsEmptyOrBreaksTheLine) {
    const std::string input = "One.\nTwo.\n\nThree. Four.\n";
    // Line breaks of the input stay even if nothing is left between them, so an empty "Two." gives
    // three in a row. The space between two sentences goes when either side is empty, which leaves
    // no stray blank at the line's start or end. A break inside a translation becomes a space, as
    // it would otherwise add a line.
    const struct {
        const char* name;
        std::map<std::string, std::string> fixed_translations;
        std::vector<std::string> without_hypothesis;
        std::string expected;
    } cases[] = {
        {"empty line", {{"Two.", ""}}, {}, "<One.>\n\n\n<Three.> <Four.>\n"},
        {"empty first line", {{"One.", ""}}, {}, "\n<Two.>\n\n<Three.> <Four.>\n"},
        {"one of two sentences empty", {{"Three.", ""}}, {}, "<One.>\n<Two.>\n\n<Four.>\n"},
        {"no hypothesis", {}, {"Two.", "Four."}, "<One.>\n\n\n<Three.>\n"},
        {"line break in a translation", {{"Two.", "a\nb"}}, {}, "<One.>\na b\n\n<Three.> <Four.>\n"},
    };
    for (const auto& c : cases) {
        SentenceModeStandIn translator;
        translator.fixed_translations = c.fixed_translations;
        translator.without_hypothesis = c.without_hypothesis;
        EXPECT_EQ(translate(input, translator).output, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nllb::cli
