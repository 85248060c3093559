// Word alignment on the tiny fixture model: asking for it changes no
// translation, its pairs point at pieces of both texts, and the C functions
// give the pairs the span API gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/span_translation.h"
#include "nllb/nllb.h"
#include "tiny_translator.h"

namespace nllb {
namespace {

using test::tiny_translator;

// Joins count copies with the separator between them and none at the end: repeated("a", 3, ", ")
// gives "a, a, a". A count of 0 gives an empty string.
std::string repeated(const std::string& sentence, int count, const char* separator) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? separator : "") + sentence;
    return text;
}

// A search setting to run the requests with. The name only labels failure messages, and
// num_hypotheses must not exceed beam_size.
struct Mode {
    const char* name;
    int beam_size;
    int num_hypotheses;
};
// Greedy search, beam search, and beam search with alternatives, since each hypothesis carries its
// own alignment.
const Mode modes[] = {{"greedy", 1, 1}, {"beam4", 4, 1}, {"beam4 2-best", 4, 2}};

// Fields not set here keep their defaults, so two calls that differ only in aligned give options
// that differ only in return_alignment. The limit of 48 keeps the decoding short.
TranslationOptions options_for(const Mode& mode, bool aligned) {
    TranslationOptions options;
    options.beam_size = mode.beam_size;
    options.num_hypotheses = mode.num_hypotheses;
    options.max_decoding_length = 48;
    options.return_alignment = aligned;
    return options;
}

// Sentences, a sentence the library cuts into parts, invalid UTF-8, a blank
// text, and a target written without spaces.
const std::vector<TextRequest>& requests() {
    // 90 copies of 12 characters, 89 separators of 2 and an ending of 12 make 1270 characters with
    // a single full stop, at the very end. Both objects are static, so the text outlives the
    // requests built from it.
    static const std::string over_long = repeated("the dog runs", 90, ", ") + ", and stops.";
    static const std::vector<TextRequest> texts = {
        {"Hello world! The quick brown fox jumps over the lazy dog.", "eng_Latn", "fra_Latn"},
        {over_long, "eng_Latn", "deu_Latn"},
        {"Ça coûte \xff très cher à Zürich.\nThis is a test.", "fra_Latn", "deu_Latn"},
        {"   ", "eng_Latn", "fra_Latn"},
        {"Guten Morgen, wie geht es dir?", "deu_Latn", "zho_Hans"},
    };
    return texts;
}

// An empty text counts as blank too, because the search then finds nothing. Only spaces, tabs and
// newlines are skipped; other white space counts as content.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n") == std::string_view::npos;
}

TEST(Alignment, ChangesNoTranslation) {
    for (const Mode& mode : modes) {
        const auto plain = tiny_translator().translate_spans(requests(), options_for(mode, false));
        const auto aligned = tiny_translator().translate_spans(requests(), options_for(mode, true));
        // The sizes are asserted at each level before indexing, since a mismatch would make the
        // loops below read past the shorter result.
        ASSERT_EQ(plain.size(), aligned.size());
        for (std::size_t t = 0; t < plain.size(); ++t) {
            ASSERT_EQ(plain[t].spans.size(), aligned[t].spans.size());
            for (std::size_t s = 0; s < plain[t].spans.size(); ++s) {
                const auto& without = plain[t].spans[s].hypotheses;
                const auto& with = aligned[t].spans[s].hypotheses;
                ASSERT_EQ(without.size(), with.size())
                    << mode.name << " text " << t << " span " << s;
                for (std::size_t h = 0; h < with.size(); ++h) {
                    EXPECT_EQ(with[h].text, without[h].text)
                        << mode.name << " text " << t << " span " << s;
                    // Exact equality on purpose: asking for the alignment must not change the
                    // arithmetic of the search, not even in the last digit.
                    EXPECT_EQ(with[h].score, without[h].score)
                        << mode.name << " text " << t << " span " << s;
                    // The other half of the contract: without the option no pairs are attached.
                    EXPECT_TRUE(without[h].alignment.empty());
                }
            }
        }
    }
}

// Each pair names a piece of the translation, in order and without overlap,
// and a piece of the source that is not blank; every sentence that was
// translated into words has pairs, over-long sentences in each of their parts.
TEST(Alignment, PairsPointAtPiecesOfBothTexts) {
    for (const Mode& mode : modes) {
        const auto results = tiny_translator().translate_spans(requests(), options_for(mode, true));
        for (std::size_t t = 0; t < results.size(); ++t) {
            const TextTranslation& result = results[t];
            for (const SpanTranslation& span : result.spans) {
                for (const SpanHypothesis& hypothesis : span.hypotheses) {
                    const std::string where = std::string(mode.name) + " text " + std::to_string(t);
                    // A blank translation has no words to point from, so it is exempt from the
                    // rule that pairs must exist.
                    if (blank(hypothesis.text)) continue;
                    ASSERT_FALSE(hypothesis.alignment.empty()) << where;
                    // Starts again for each hypothesis, because target offsets count from the
                    // beginning of that hypothesis's own text.
                    std::size_t previous_end = 0;
                    for (const AlignedPiece& pair : hypothesis.alignment) {
                        // Gaps between pieces are allowed, overlaps are not. After [0, 5) a piece
                        // [6, 12) passes, since 5 <= 6, while [4, 9) fails.
                        ASSERT_LE(previous_end, pair.target.begin) << where;
                        ASSERT_LT(pair.target.begin, pair.target.end) << where;
                        ASSERT_LE(pair.target.end, hypothesis.text.size()) << where;
                        previous_end = pair.target.end;
                        // Source pieces are checked for bounds but not for order, because a
                        // translation may arrange its words differently. Their offsets count from
                        // the start of the whole text and not of the span, hence the comparison
                        // with span.range.
                        ASSERT_LT(pair.source.begin, pair.source.end) << where;
                        ASSERT_GE(pair.source.begin, span.range.begin) << where;
                        ASSERT_LE(pair.source.end, span.range.end) << where;
                        EXPECT_FALSE(blank(
                            std::string_view(result.text)
                                .substr(pair.source.begin, pair.source.end - pair.source.begin)))
                            << where;
                    }
                }
            }
        }
        // The over-long sentence came back from several parts, joined: its
        // pairs reach into the second half of the translation.
        const SpanHypothesis& long_one = results[1].spans.front().hypotheses.front();
        // The last pair has to start beyond the middle of the joined text. Pairs taken from an
        // early part alone, or offsets not shifted when the parts were joined, would stay in the
        // first half.
        EXPECT_GT(long_one.alignment.back().target.begin, long_one.text.size() / 2) << mode.name;
    }
}

// nllb_translate_result's pairs are the translator's, their sources moved
// back into the text as the caller gave it (invalid bytes and all).
TEST(Alignment, TheCFunctionsGiveTheTranslatorsPairs) {
    // The paths are temporaries whose c_str() pointers hold until the call has returned, so they
    // need no variables of their own.
    void* handle =
        nllb_init((test::tiny_fixture() / "model-int8").c_str(), (test::tiny_fixture() / "spm.model").c_str());
    ASSERT_NE(handle, nullptr);
    for (const bool split : {true, false}) {
        for (const TextRequest& request : requests()) {
            // The C functions take zero-terminated strings, so the request's fields are copied
            // into std::string first.
            const std::string text(request.text);
            const std::string source(request.source_language), target(request.target_language);
            nllb_options options;
            nllb_options_defaults(&options, sizeof options);
            options.beam_size = 4;
            options.num_hypotheses = 2;
            options.max_decoding_length = 48;
            options.split_sentences = split ? 1 : 0;
            options.return_alignment = 1;
            // Has to mirror the C options field by field: beam 4, 2 hypotheses, length 48 and the
            // same splitting. Otherwise the two results would not be comparable. The mode's name
            // is not used here.
            TranslationOptions same = options_for({"", 4, 2}, true);
            same.split_sentences = split;
            const auto expected = tiny_translator().translate_alternatives(text, source, target, same);

            nllb_result* result = nllb_translate_result(handle, text.c_str(), source.c_str(),
                                                        target.c_str(), &options);
            ASSERT_NE(result, nullptr) << nllb_last_error();
            ASSERT_EQ(nllb_result_count(result), static_cast<int32_t>(expected.size()));
            for (int32_t i = 0; i < nllb_result_count(result); ++i) {
                // Starts at -1, a count the accessor cannot mean, so that a call that leaves it
                // unwritten is noticed.
                int32_t count = -1;
                const nllb_aligned_piece* pieces = nllb_result_alignment(result, i, &count);
                const auto& pairs = expected[static_cast<std::size_t>(i)].alignment;
                ASSERT_EQ(count, static_cast<int32_t>(pairs.size())) << text;
                // The pointer is null exactly when there are no pairs, as with the blank request.
                EXPECT_EQ(pieces == nullptr, pairs.empty());
                for (std::size_t k = 0; k < pairs.size(); ++k) {
                    EXPECT_EQ(pieces[k].target_begin, static_cast<int64_t>(pairs[k].target.begin));
                    EXPECT_EQ(pieces[k].target_end, static_cast<int64_t>(pairs[k].target.end));
                    EXPECT_EQ(pieces[k].source_begin, static_cast<int64_t>(pairs[k].source.begin));
                    EXPECT_EQ(pieces[k].source_end, static_cast<int64_t>(pairs[k].source.end));
                    // Matters for the request with the byte \xff. Its replacement character takes
                    // three bytes in UTF-8, so offsets not moved back would be two too high after
                    // it and could run past the caller's text.
                    EXPECT_LE(pieces[k].source_end, static_cast<int64_t>(text.size()));
                }
            }
            // The pieces are reached through the result, so it is freed only after the last of
            // them has been compared.
            nllb_result_free(result);
        }
    }
    nllb_uninit(handle);
}

TEST(Alignment, IsAbsentUnlessAskedForAndAccessorsAreBounded) {
    void* handle =
        nllb_init((test::tiny_fixture() / "model-int8").c_str(), (test::tiny_fixture() / "spm.model").c_str());
    ASSERT_NE(handle, nullptr);
    // Null options mean the defaults, and those do not ask for an alignment.
    nllb_result* result =
        nllb_translate_result(handle, "Hello world!", "eng_Latn", "fra_Latn", nullptr);
    ASSERT_NE(result, nullptr);
    int32_t count = -1;
    EXPECT_EQ(nllb_result_alignment(result, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    // The count pointer is optional and may be null.
    EXPECT_EQ(nllb_result_alignment(result, 0, nullptr), nullptr);
    count = -1;
    // One hypothesis is the default, so index 5 is out of range. The answer is the same as for a
    // missing alignment: null, and a count set to 0 rather than left at -1.
    EXPECT_EQ(nllb_result_alignment(result, 5, &count), nullptr);
    EXPECT_EQ(count, 0);
    count = -1;
    // A null result is accepted as well and still sets the count.
    EXPECT_EQ(nllb_result_alignment(nullptr, 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    nllb_result_free(result);
    nllb_uninit(handle);
}

}  // namespace
}  // namespace nllb
