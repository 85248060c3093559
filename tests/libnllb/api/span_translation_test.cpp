// Sentence spans of several texts on the tiny fixture model: batching across
// texts and language pairs changes no result, progress names finished spans
// only, and bad requests fail before any decoding.
#include "api/span_translation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/model_work.h"
#include "tiny_translator.h"
#include "error.h"
#include "text/sentence_splitter.h"

namespace nllb {
namespace {

using test::tiny_translator;

// Caps decoding at 32 tokens so each call stays short; everything else keeps the defaults of
// TranslationOptions.
TranslationOptions beam(int size) {
    TranslationOptions options;
    options.beam_size = size;
    options.max_decoding_length = 32;
    return options;
}

// Puts the separator between copies only, never after the last: three copies of "a" with ", " give
// "a, a, a". Callers append their own ending, and a count of 0 gives an empty string.
std::string repeated(const std::string& sentence, int count, const char* separator) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? separator : "") + sentence;
    return text;
}

// Rounds up, since a last batch that is only partly full still costs a call. If a batch held 32
// parts, 33 parts would give (33 + 31) / 32 = 2 and 0 parts would give 0.
std::size_t batches_for(std::size_t parts) {
    return (parts + sentences_per_batch - 1) / sentences_per_batch;
}

// Texts and ranges must match exactly. The ASSERT lines guard the indexing below them, but they
// return from this helper only, so a caller's loop goes on to its next text.
void expect_same(const TextTranslation& batched, const TextTranslation& alone, const std::string& name) {
    EXPECT_EQ(batched.text, alone.text) << name;
    ASSERT_EQ(batched.spans.size(), alone.spans.size()) << name;
    for (std::size_t s = 0; s < alone.spans.size(); ++s) {
        EXPECT_EQ(batched.spans[s].range.begin, alone.spans[s].range.begin) << name << " span " << s;
        EXPECT_EQ(batched.spans[s].range.end, alone.spans[s].range.end) << name << " span " << s;
        ASSERT_EQ(batched.spans[s].hypotheses.size(), alone.spans[s].hypotheses.size()) << name << " span " << s;
        for (std::size_t h = 0; h < alone.spans[s].hypotheses.size(); ++h) {
            EXPECT_EQ(batched.spans[s].hypotheses[h].text, alone.spans[s].hypotheses[h].text) << name << " span " << s;
            // Scores are floats that may round differently when the batch around a sentence
            // changes, so they get a small tolerance.
            EXPECT_NEAR(batched.spans[s].hypotheses[h].score, alone.spans[s].hypotheses[h].score, 1e-4)
                << name << " span " << s;
        }
    }
}

class SpanBatches : public testing::TestWithParam<int> {};

TEST_P(SpanBatches, MultiTextCallsEqualSingleCalls) {
    // Four language pairs: the over-long sentence's parts straddle the first
    // batch's end, and the second batch mixes every pair.
    const std::string over_long = repeated("the dog runs", 90, ", ") + ", and stops.";
    // 31 short sentences and then the long one make 32 spans in this text, the first term of the
    // sum checked below.
    const std::string first = repeated("Hello world!", 31, " ") + "\n" + over_long;
    const std::string second = "This is a test.\n\nThe quick brown fox jumps over the lazy dog.";
    const std::string third = "I love pizza and music. Hello world!";
    const std::string fourth = repeated("This is a test.", 6, "\n");
    const std::vector<TextRequest> requests = {{first, "eng_Latn", "fra_Latn"},
                                               {second, "eng_Latn", "zho_Hans"},
                                               {third, "deu_Latn", "rus_Cyrl"},
                                               {fourth, "eng_Latn", "fra_Latn"}};
    // The counters keep running across calls, so only the difference between two readings
    // describes this call. The second reading has to come before the single calls below, which
    // would add their own work.
    const ModelWork before = model_work();
    const auto batched = tiny_translator().translate_spans(requests, beam(GetParam()));
    const ModelWork after = model_work();
    ASSERT_EQ(batched.size(), requests.size());
    std::size_t sentences = 0;
    for (const auto& result : batched) sentences += result.spans.size();
    ASSERT_EQ(sentences, 32u + 2 + 2 + 6);
    // Sources count what the model is given, which is parts and not sentences, so a split sentence
    // adds more than one.
    const std::size_t parts = after.sources - before.sources;
    EXPECT_GT(parts, sentences) << "the long sentence should come in parts";
    // Holds only when parts of different texts and language pairs share batches. A batch per text
    // would leave several partly filled and need more calls.
    EXPECT_EQ(after.batch_calls - before.batch_calls, batches_for(parts));

    for (std::size_t t = 0; t < requests.size(); ++t) {
        const auto alone = tiny_translator().translate_spans({requests[t]}, beam(GetParam()));
        expect_same(batched[t], alone.at(0), "text " + std::to_string(t));
        // A beam of 2 still returns one hypothesis, because these options don't ask for more.
        for (const auto& span : batched[t].spans) EXPECT_EQ(span.hypotheses.size(), 1u);
    }
    // A sentence of a batch is translated as it is on its own.
    const auto& span = batched[2].spans[1];
    // Ranges are half-open, so end - begin is the length for substr. They index the cleaned text,
    // which here is the same as the plain ASCII input, so they can cut the original string.
    const auto sentence = tiny_translator().translate_spans(
        {{third.substr(span.range.begin, span.range.end - span.range.begin), "deu_Latn", "rus_Cyrl"}},
        beam(GetParam()));
    EXPECT_EQ(sentence.at(0).spans.at(0).hypotheses.at(0).text, span.hypotheses.at(0).text);
}

// Names the instances beam1 and beam2, so a failure shows the beam size instead of an index.
INSTANTIATE_TEST_SUITE_P(BeamSizes, SpanBatches, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "beam" + std::to_string(info.param); });

TEST(SpanTranslation, SpansAreTheSentencesOfTheCleanedTextAndBlankOnesCostNothing) {
    // U+0001 is a sentence to the splitter but has no SentencePiece piece.
    const std::string text = "Caf\xff is open.\n\x01\n  Hello world!";
    // The stray byte 0xFF is not valid UTF-8 and becomes U+FFFD, which takes three bytes.
    // Everything after it moves by two, so ranges fit this string and not the input.
    const std::string clean = "Caf\xef\xbf\xbd is open.\n\x01\n  Hello world!";
    const ModelWork before = model_work();
    const auto results = tiny_translator().translate_spans({{text, "eng_Latn", "fra_Latn"}}, beam(2));
    const ModelWork after = model_work();

    const TextTranslation& result = results.at(0);
    EXPECT_EQ(result.text, clean);
    const auto sentences = text::split_sentences(clean, "eng_Latn");
    ASSERT_EQ(result.spans.size(), 3u);
    ASSERT_EQ(sentences.size(), 3u);
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        EXPECT_EQ(result.spans[s].range.begin, sentences[s].begin);
        EXPECT_EQ(result.spans[s].range.end, sentences[s].end);
    }
    EXPECT_EQ(result.spans[0].hypotheses.size(), 1u);
    // The blank sentence keeps its span with an empty hypothesis list, so spans still line up one
    // to one with the splitter's sentences.
    EXPECT_TRUE(result.spans[1].hypotheses.empty());
    EXPECT_EQ(result.spans[2].hypotheses.size(), 1u);
    EXPECT_EQ(after.sources - before.sources, 2u);
    EXPECT_EQ(after.batch_calls - before.batch_calls, 1u);
    // Tokens are counted without the target language's, per thread as well.
    EXPECT_GE(after.tokens - before.tokens, 2u);
    // Repeats the same request and reads the calling thread's counters, which must grow by as much
    // as the general ones did in the first run.
    const ModelWork thread_before = thread_model_work();
    tiny_translator().translate_spans({{text, "eng_Latn", "fra_Latn"}}, beam(2));
    const ModelWork thread_after = thread_model_work();
    EXPECT_EQ(thread_after.batch_calls - thread_before.batch_calls, 1u);
    EXPECT_EQ(thread_after.tokens - thread_before.tokens, after.tokens - before.tokens);

    // The one-call form is the same translation joined in the text's layout.
    TranslationOptions options = beam(2);
    EXPECT_EQ(tiny_translator().translate(text, "eng_Latn", "fra_Latn", options), join_spans(result, "fra_Latn"));

    // Nothing to decode: no batch, and the call still reports its spans done.
    std::vector<std::size_t> reports;
    const ModelWork idle = model_work();
    tiny_translator().translate_spans({{"\x01", "eng_Latn", "fra_Latn"}, {" \n", "eng_Latn", "fra_Latn"}}, beam(2),
                                 [&](const auto&, std::size_t done, std::size_t total) {
                                     // The control character makes one span and the
                                     // whitespace-only text makes none, hence a total of 1 for two
                                     // texts.
                                     EXPECT_EQ(total, 1u);
                                     reports.push_back(done);
                                 });
    // Exactly one report, already at 1: there is no earlier one with 0.
    EXPECT_EQ(reports, std::vector<std::size_t>{1});
    EXPECT_EQ(model_work().batch_calls, idle.batch_calls);
}

// The number of alternatives follows the sentence with the most hypotheses. Shorter lists fall
// back to their first entry, not their last, and the blank sentence adds neither text nor a
// separator.
TEST(SpanTranslation, ASentenceWithFewerHypothesesGivesItsBestToLaterAlternatives) {
    // Three sentences with three, two and one hypotheses, best first, and a
    // blank one with none.
    TextTranslation translation;
    translation.text = "One. Two. Three. \x01";
    translation.spans = {{{0, 4}, {{"a0", -1.0f}, {"a1", -2.0f}, {"a2", -4.0f}}},
                         {{5, 9}, {{"b0", -0.5f}, {"b1", -0.75f}}},
                         {{10, 16}, {{"c0", -0.25f}}},
                         {{17, 18}, {}}};
    const auto alternatives = join_alternatives(translation, "fra_Latn");
    ASSERT_EQ(alternatives.size(), 3u);
    // Scores are sums over the sentences. Alternative 1 is -2 - 0.75 - 0.25 = -3. Alternative 2
    // has no third "b", so it takes b0 again: -4 - 0.5 - 0.25 = -4.75.
    const struct {
        const char* text;
        float score;
    } expected[] = {{"a0 b0 c0", -1.75f}, {"a1 b1 c0", -3.0f}, {"a2 b0 c0", -4.75f}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(alternatives[i].text, expected[i].text) << "alternative " << i;
        // Exact comparison works because these scores and their sums are all multiples of 0.25,
        // which a float holds without rounding.
        EXPECT_EQ(alternatives[i].score, expected[i].score) << "alternative " << i;
        EXPECT_EQ(join_spans(translation, "fra_Latn", i), expected[i].text) << "alternative " << i;
    }
}

TEST(SpanTranslation, ProgressNamesOnlyFinishedSpansInOrder) {
    // 31 sentences, a sentence in parts across the first batch's end, a blank
    // one and 30 more in another text.
    const std::string first = repeated("Hello world!", 31, "\n") + "\n" +
                              repeated("the dog runs", 90, ", ") + ", and stops.\n\x01";
    const std::string second = repeated("This is a test.", 30, " ");
    const std::vector<TextRequest> requests = {{first, "eng_Latn", "fra_Latn"}, {second, "eng_Latn", "rus_Cyrl"}};

    std::vector<std::size_t> done_counts;
    // Copies of the partial results, since each call's state is compared with the final results
    // only after translation has ended.
    std::vector<std::vector<TextTranslation>> snapshots;
    const auto results = tiny_translator().translate_spans(
        requests, beam(1), [&](const std::vector<TextTranslation>& partial, std::size_t done, std::size_t total) {
            // 31 short sentences, the long one, the blank one and 30 in the second text: 31 + 1 +
            // 1 + 30 = 63.
            EXPECT_EQ(total, 63u);
            done_counts.push_back(done);
            snapshots.push_back(partial);
        });
    ASSERT_GE(done_counts.size(), 3u);
    EXPECT_EQ(done_counts.front(), 31u) << "the sentence in parts is not finished after the first batch";
    EXPECT_EQ(done_counts.back(), 63u);
    for (std::size_t call = 0; call < snapshots.size(); ++call) {
        // Counts spans through all texts in request order, the same order the done count uses. The
        // first text has 33 spans, so the second text starts at index 33.
        std::size_t index = 0;
        for (std::size_t t = 0; t < results.size(); ++t) {
            for (std::size_t s = 0; s < results[t].spans.size(); ++s, ++index) {
                const auto& seen = snapshots[call][t].spans[s].hypotheses;
                // The done count is a prefix: spans at or past it must still be empty, even if
                // some of their parts are already decoded, and spans before it must be final.
                if (index >= done_counts[call]) {
                    EXPECT_TRUE(seen.empty()) << "call " << call << " span " << index;
                } else {
                    ASSERT_EQ(seen.size(), results[t].spans[s].hypotheses.size()) << "call " << call;
                    // The blank span stays empty even when it counts as done, so there is no first
                    // hypothesis to read.
                    if (!seen.empty()) {
                        EXPECT_EQ(seen[0].text, results[t].spans[s].hypotheses[0].text);
                    }
                }
            }
        }
    }
}

TEST(SpanTranslation, BadRequestsFailBeforeAnyDecoding) {
    const ModelWork before = model_work();
    // The valid request comes first on purpose: decoding it before the second one is checked would
    // show in the batch count below.
    const std::vector<TextRequest> unknown_target = {{"Hello world!", "eng_Latn", "fra_Latn"},
                                                     {"This is a test.", "eng_Latn", "xyz_Latn"}};
    EXPECT_THROW(tiny_translator().translate_spans(unknown_target, beam(1)), Error);
    EXPECT_THROW(tiny_translator().translate_spans({{"Hello world!", "eng", "fra_Latn"}}, beam(1)), Error);
    EXPECT_THROW(tiny_translator().translate_spans({{"Hello world!", "eng_Latn", "fra_Latn"}}, beam(0)), Error);
    EXPECT_EQ(model_work().batch_calls, before.batch_calls);
    // An empty request list is no error and gives an empty result.
    EXPECT_TRUE(tiny_translator().translate_spans({}, beam(1)).empty());
}

TEST(SpanTranslation, TextsOfAnyLengthHaveNoLimit) {
    // Past the 1024 parts one call of sentence mode takes through the C functions.
    TranslationOptions greedy = beam(1);
    // Four tokens per sentence keep 1100 translations quick; only the number of spans matters
    // here.
    greedy.max_decoding_length = 4;
    const std::string text = repeated("Hello world!", 1100, "\n");
    const auto results = tiny_translator().translate_spans({{text, "eng_Latn", "fra_Latn"}}, greedy);
    ASSERT_EQ(results.at(0).spans.size(), 1100u);
    EXPECT_EQ(results[0].spans.back().hypotheses.size(), 1u);
    // The same text through translate with sentence splitting on does meet the limit, as 1100 is
    // more than 1024.
    greedy.split_sentences = true;
    EXPECT_THROW(tiny_translator().translate(text, "eng_Latn", "fra_Latn", greedy), Error);
}

}  // namespace
}  // namespace nllb

namespace nllb {
namespace {

TEST(SpanTranslation, APartLimitHoldsEachTextOnItsOwn) {
    // Two texts of 600 parts pass a limit of 1024 that their sum exceeds; a
    // text over it fails the call before any decoding.
    TranslationOptions greedy = beam(1);
    greedy.max_decoding_length = 2;
    const std::string text = repeated("No.", 600, "\n");
    // The empty braces pass no progress callback, only to reach the limit argument after it.
    // Together the texts have 1200 parts, so a limit on the sum would throw here.
    const auto results = tiny_translator().translate_spans(
        {{text, "eng_Latn", "fra_Latn"}, {text, "eng_Latn", "deu_Latn"}}, greedy, {}, max_sentence_parts);
    EXPECT_EQ(results.at(1).spans.size(), 600u);

    const ModelWork before = model_work();
    // One part more than the limit, the smallest text that must fail.
    const std::string too_long = repeated("No.", 1025, "\n");
    // A plain try block, because the message is checked as well as the type. ADD_FAILURE does not
    // throw, so the batch count below is compared either way.
    try {
        tiny_translator().translate_spans({{"Hello world!", "eng_Latn", "fra_Latn"}, {too_long, "eng_Latn", "fra_Latn"}},
                                     greedy, {}, max_sentence_parts);
        ADD_FAILURE() << "a text over the limit passed";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "text has more than 1024 sentence parts");
    }
    EXPECT_EQ(model_work().batch_calls, before.batch_calls);
}

}  // namespace
}  // namespace nllb
