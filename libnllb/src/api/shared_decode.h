// Sentence mode for many callers at once: every caller's sentences join one
// running decode (decoding/running_decode.h) between any two steps and leave
// it as soon as they are done, so a short request is not held behind a long
// document's batches and simultaneous requests decode side by side. A text's
// result is exactly what translate_spans gives it alone.
//
// Admission, at every step boundary, one sentence at a time, round robin over
// the callers with sentences waiting (in the order they came):
// - a caller alone may hold every row of the decode (limits.max_rows);
// - while several callers have sentences waiting or decoding, each may hold
//   at most max(its beam, limits.shared_rows / callers) rows, so that every
//   step stays short: when a caller has sentences waiting within its share,
//   the sentences others hold beyond theirs (the youngest first) go back to
//   waiting, their steps lost, and the newcomer joins at the next step;
// - callers' options may differ in everything: each sentence decodes with its
//   caller's. A sentence whose step limit exceeds the decode's waits until the
//   decode is idle, which then starts again with room for it.
// Not thread-safe: one thread submits, steps and takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "api/span_translation.h"
#include "api/translation_options.h"
#include "decoding/running_decode.h"
#include "model/model.h"
#include "tokenizer/tokenizer.h"

namespace nllb {

struct SharedDecodeLimits {
    // Rows decoding at once: the decoder's caches grow with them (a row of
    // NLLB-200 600M holds about 100 KB per step). 128 is 32 sentences at
    // beam 4, the batch translate_spans decodes.
    int64_t max_rows = 128;
    // The rows all callers share while more than one has sentences.
    int64_t shared_rows = 16;
    // Kernel threads of a step; 0: every core.
    int threads = 0;
};

class SharedDecode {
public:
    SharedDecode(const Model& model, const Tokenizer& tokenizer, SharedDecodeLimits limits = {});
    ~SharedDecode();

    // Splits and tokenizes the texts as translate_spans does (throwing
    // nllb::Error where it would, before anything is queued) and queues
    // their sentences; returns the caller's ticket.
    int64_t submit(const std::vector<TextRequest>& requests, const TranslationOptions& options,
                   std::size_t max_parts = std::numeric_limits<std::size_t>::max());

    // Admits waiting sentences, then runs one decoder step; nothing when idle.
    void step();
    // Whether no sentence is waiting or decoding.
    bool idle() const;

    // Whether every text of the ticket is translated.
    bool done(int64_t ticket) const;
    // The ticket's spans assembled so far, of all (progress).
    std::size_t spans_done(int64_t ticket) const;
    std::size_t spans_total(int64_t ticket) const;
    // A done ticket's results, as translate_spans returns them; throws
    // nllb::Error for a ticket that is not done or not known.
    std::vector<TextTranslation> take(int64_t ticket);
    // Forgets a ticket (its caller is gone): its sentences leave the decode
    // before the next step.
    void cancel(int64_t ticket);

    // Rows decoding now, sentences decoding, and sentences waiting to join.
    int64_t rows() const;
    std::size_t decoding_sentences() const { return groups_.size(); }
    std::size_t waiting() const;

private:
    struct Caller;

    void admit();
    // Admits the caller's next waiting sentence if its share and the decode
    // have room for it.
    bool admit_one(int64_t ticket, Caller& caller, std::size_t active);
    void make_room(std::size_t active);
    // Callers with sentences waiting or decoding.
    std::size_t active_callers() const;
    // The rows the caller may hold while `active` callers have sentences.
    int64_t share_of(const Caller& caller, std::size_t active) const;

    const Model& model_;
    const Tokenizer& tokenizer_;
    SharedDecodeLimits limits_;
    std::unique_ptr<RunningDecode> decode_;
    int64_t decode_steps_ = 0;  // the decode's step limit; 0 before it starts
    int64_t next_ticket_ = 0;
    std::map<int64_t, std::unique_ptr<Caller>> callers_;  // by ticket: the order they came
    int64_t next_turn_ = 0;                               // the ticket round robin looks at first
    // Decode group id -> (ticket, source)
    std::map<int64_t, std::pair<int64_t, std::size_t>> groups_;
};

}  // namespace nllb
