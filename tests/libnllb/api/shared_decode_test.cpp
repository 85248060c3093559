// Many callers sharing one running decode on the tiny fixture model: each
// caller's texts come back exactly as translate_spans gives them alone,
// whatever the callers' options and whenever they came; a caller that comes
// while another's long text decodes joins at once; a caller that leaves takes
// its sentences out.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/shared_decode.h"
#include "error.h"
#include "tiny_translator.h"

namespace nllb {
namespace {

using test::tiny_translator;

struct Call {
    std::vector<std::string> texts;
    std::string source;
    std::string target;
    TranslationOptions options;

    std::vector<TextRequest> requests() const {
        std::vector<TextRequest> requests;
        for (const std::string& text : texts) requests.push_back({text, source, target});
        return requests;
    }
};

std::string long_text(int sentences) {
    std::string text;
    for (int s = 0; s < sentences; ++s) text += "Sentence number " + std::to_string(s) + " is here. ";
    return text;
}

void expect_same(const std::vector<TextTranslation>& shared, const std::vector<TextTranslation>& alone,
                 const std::string& what) {
    ASSERT_EQ(shared.size(), alone.size()) << what;
    for (std::size_t t = 0; t < alone.size(); ++t) {
        EXPECT_EQ(shared[t].text, alone[t].text) << what;
        ASSERT_EQ(shared[t].spans.size(), alone[t].spans.size()) << what;
        for (std::size_t s = 0; s < alone[t].spans.size(); ++s) {
            const auto& a = shared[t].spans[s].hypotheses;
            const auto& b = alone[t].spans[s].hypotheses;
            ASSERT_EQ(a.size(), b.size()) << what << ", text " << t << ", span " << s;
            for (std::size_t h = 0; h < b.size(); ++h) {
                EXPECT_EQ(a[h].text, b[h].text) << what << ", text " << t << ", span " << s;
                EXPECT_EQ(a[h].score, b[h].score) << what << ", text " << t << ", span " << s;
                ASSERT_EQ(a[h].alignment.size(), b[h].alignment.size()) << what;
                for (std::size_t p = 0; p < b[h].alignment.size(); ++p) {
                    EXPECT_EQ(a[h].alignment[p].target.begin, b[h].alignment[p].target.begin) << what;
                    EXPECT_EQ(a[h].alignment[p].source.begin, b[h].alignment[p].source.begin) << what;
                }
            }
        }
    }
}

TEST(SharedDecodeTest, EveryCallerGetsWhatItsCallAloneGets) {
    // Callers with every kind of option come one step after another, some
    // while the others are in the middle of their sentences.
    std::vector<Call> calls;
    TranslationOptions greedy;
    greedy.beam_size = 1;
    TranslationOptions beam;  // the default beam search
    TranslationOptions n_best = beam;
    n_best.num_hypotheses = 3;
    TranslationOptions controls = beam;
    controls.beam_size = 2;
    controls.repetition_penalty = 1.3f;
    controls.no_repeat_ngram_size = 2;
    controls.disable_unk = true;
    TranslationOptions aligned = greedy;
    aligned.return_alignment = true;
    aligned.replace_unknowns = true;
    // A sentence the library cuts into parts, whose parts join one by one.
    std::string over_long;
    for (int k = 0; k < 90; ++k) over_long += "the dog runs, ";
    calls.push_back({{long_text(12), over_long + "and stops."}, "eng_Latn", "fra_Latn", beam});
    calls.push_back({{"Hello world! The quick brown fox jumps over the lazy dog."}, "eng_Latn", "deu_Latn", greedy});
    calls.push_back({{"Guten Morgen, wie geht es dir?", "   ", "Zwei. Drei."}, "deu_Latn", "eng_Latn", n_best});
    calls.push_back({{"Ça coûte \xff très cher à Zürich.\nThis is a test."}, "fra_Latn", "deu_Latn", controls});
    calls.push_back({{"Hello world! The quick brown fox jumps over the lazy dog."}, "eng_Latn", "fra_Latn", aligned});
    calls.push_back({{""}, "eng_Latn", "fra_Latn", beam});

    const auto decode = tiny_translator().shared_decode({.max_rows = 24, .shared_rows = 12});
    std::vector<int64_t> tickets;
    for (int step = 0; tickets.size() < calls.size() || !decode->idle(); ++step) {
        if (step % 3 == 0 && tickets.size() < calls.size())
            tickets.push_back(decode->submit(calls[tickets.size()].requests(), calls[tickets.size()].options));
        decode->step();
    }
    for (std::size_t c = 0; c < calls.size(); ++c) {
        ASSERT_TRUE(decode->done(tickets[c])) << "call " << c;
        EXPECT_EQ(decode->spans_done(tickets[c]), decode->spans_total(tickets[c]));
        expect_same(decode->take(tickets[c]), tiny_translator().translate_spans(calls[c].requests(), calls[c].options),
                    "call " + std::to_string(c));
    }
}

TEST(SharedDecodeTest, AShortCallJoinsALongOneAtTheNextStep) {
    const Call document{{long_text(30)}, "eng_Latn", "fra_Latn", {}};
    const Call sentence{{"Hello world!"}, "eng_Latn", "deu_Latn", {}};

    // The sentence alone: how many steps it takes.
    const auto decode = tiny_translator().shared_decode({.max_rows = 32, .shared_rows = 8});
    int64_t ticket = decode->submit(sentence.requests(), sentence.options);
    int alone_steps = 0;
    for (; !decode->done(ticket); ++alone_steps) decode->step();
    decode->take(ticket);

    // The document fills the decode; the sentence comes after a few steps,
    // the document gives rows back down to its share, and the sentence needs
    // no more steps than alone.
    const int64_t long_ticket = decode->submit(document.requests(), document.options);
    for (int step = 0; step < 3; ++step) decode->step();
    EXPECT_EQ(decode->rows(), 32);
    ticket = decode->submit(sentence.requests(), sentence.options);
    int shared_steps = 0;
    for (; !decode->done(ticket); ++shared_steps) {
        decode->step();
        // Each caller down to its share (8 rows between two), so the steps
        // the sentence decodes in are short.
        if (!decode->done(ticket)) EXPECT_LE(decode->rows(), 8);
    }
    EXPECT_EQ(shared_steps, alone_steps);
    expect_same(decode->take(ticket), tiny_translator().translate_spans(sentence.requests(), sentence.options),
                "the sentence");
    EXPECT_FALSE(decode->done(long_ticket));

    while (!decode->idle()) decode->step();
    expect_same(decode->take(long_ticket), tiny_translator().translate_spans(document.requests(), document.options),
                "the document");
}

TEST(SharedDecodeTest, CallersThatLeaveOrAreRefusedDisturbNoOne) {
    const auto decode = tiny_translator().shared_decode({.max_rows = 16, .shared_rows = 8});
    const Call document{{long_text(10)}, "eng_Latn", "fra_Latn", {}};
    const Call sentence{{"Good morning. How are you?"}, "eng_Latn", "deu_Latn", {}};
    const int64_t gone = decode->submit(document.requests(), document.options);
    const int64_t staying = decode->submit(sentence.requests(), sentence.options);
    decode->step();
    decode->step();
    decode->cancel(gone);
    EXPECT_FALSE(decode->done(gone));
    EXPECT_THROW(decode->take(gone), Error);

    // Refused before anything is queued: an unknown language, a text of too
    // many parts, options out of range.
    const std::size_t waiting = decode->waiting();
    EXPECT_THROW(decode->submit({{"Hello.", "eng_Latn", "xxx_Latn"}}, {}), Error);
    EXPECT_THROW(decode->submit(document.requests(), {}, 3), Error);
    TranslationOptions bad;
    bad.beam_size = 0;
    EXPECT_THROW(decode->submit(sentence.requests(), bad), Error);
    EXPECT_EQ(decode->waiting(), waiting);

    while (!decode->idle()) decode->step();
    EXPECT_EQ(decode->rows(), 0);
    expect_same(decode->take(staying), tiny_translator().translate_spans(sentence.requests(), sentence.options),
                "the caller that stayed");
}

}  // namespace
}  // namespace nllb
