// What sentence mode decodes, and how the results come back together: a
// call's texts split into sentence parts (the sources a search decodes), and
// the parts' hypotheses assembled into each text's spans as they arrive.
// translate_spans decodes the sources in batches of its own; a shared decode
// (api/shared_decode.h) lets them join other callers' decoding one at a time.
// Both go through these two, so a text's result does not depend on the way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "api/span_translation.h"
#include "decoding/search.h"
#include "text/sentence_splitter.h"
#include "tokenizer/tokenizer.h"

namespace nllb {

// One part of one sentence, as the search takes it.
struct SpanSource {
    std::vector<int32_t> ids;
    int32_t target_id = 0;
    int max_decoding_length = 0;  // the part's own step limit
    // With alignment: the bytes of the request's text each piece came from.
    std::vector<text::TextSpan> piece_spans;
};

// The texts of one call, split and tokenized, with the results to fill.
class SpanWork {
public:
    // Checks every language code first (a bad one costs no tokenizing), then
    // splits and tokenizes the texts. Throws nllb::Error for an unknown code
    // and when a text holds more than max_parts sentence parts (before
    // tokenizing past them).
    SpanWork(const Tokenizer& tokenizer, const std::vector<TextRequest>& requests, bool aligned,
             std::size_t max_parts);

    // Every part, in text order; a part's ids and piece spans are released
    // once it is assembled.
    const std::vector<SpanSource>& sources() const { return sources_; }
    std::size_t spans_total() const { return spans_.size(); }
    // Spans whose every part is assembled, counted text by text, sentence by
    // sentence: results() holds their final hypotheses.
    std::size_t spans_done() const { return next_span_; }
    bool done() const { return next_span_ == spans_.size(); }

    // Source `source`'s hypotheses (best first, not empty). Sources may come
    // in any order; each span is assembled once all its parts and those of
    // the spans before it have come.
    void add(std::size_t source, std::vector<Hypothesis> hypotheses);

    const std::vector<TextTranslation>& results() const { return results_; }
    std::vector<TextTranslation> take_results() { return std::move(results_); }

private:
    // Where a span's parts are and what they gave so far: per alternative,
    // each part's translation and the sum of their scores.
    struct PendingSpan {
        std::size_t text = 0;
        std::size_t span = 0;
        std::size_t end = 0;  // one past the span's last part; no parts: the first part after it
        std::vector<std::vector<SpanHypothesis>> parts;
        std::vector<float> scores;
    };

    void add_part(PendingSpan& span, const std::vector<Hypothesis>& hypotheses, const SpanSource& source) const;
    SpanHypothesis joined(const PendingSpan& span, std::size_t alternative) const;

    const Tokenizer& tokenizer_;
    bool aligned_ = false;
    std::vector<std::string> target_languages_;  // per text
    std::vector<TextTranslation> results_;
    std::vector<SpanSource> sources_;
    std::vector<PendingSpan> spans_;
    // Hypotheses of sources that came before the ones ahead of them.
    std::vector<std::vector<Hypothesis>> arrived_;
    std::vector<bool> has_arrived_;
    std::size_t next_source_ = 0;  // first source not assembled yet
    std::size_t next_span_ = 0;    // first span not finished
};

}  // namespace nllb
