#include "api/span_sources.h"

#include <algorithm>
#include <string>

#include "error.h"
#include "text/long_sentence.h"
#include "text/sentence_joiner.h"
#include "text/utf8.h"

namespace nllb {
namespace {

// A sentence with more pieces is translated in parts: NLLB was trained on
// sentences far shorter, and quality falls apart long before the input limit.
constexpr std::size_t max_sentence_pieces = 200;

// A translation more than twice as long as its sentence is a decoding loop,
// not a translation; the bound counts the language and end tokens like
// max_decoding_length.
int sentence_decoding_limit(std::size_t source_tokens) {
    return static_cast<int>(std::min<std::size_t>(2 * source_tokens + 10, decoding_length_limit));
}

}  // namespace

SpanWork::SpanWork(const Tokenizer& tokenizer, const std::vector<TextRequest>& requests, bool aligned,
                   std::size_t max_parts)
    : tokenizer_(tokenizer), aligned_(aligned) {
    // Every code is checked first so that a bad one costs no tokenizing.
    std::vector<int32_t> source_ids;
    std::vector<int32_t> target_ids;
    for (const TextRequest& request : requests) {
        source_ids.push_back(tokenizer.language_id(request.source_language));
        target_ids.push_back(tokenizer.language_id(request.target_language));
        target_languages_.emplace_back(request.target_language);
    }

    // Every part of every sentence is one source; sentences without pieces
    // have none. The count is checked part by part so that a refused call is
    // not tokenized past its first parts.
    results_.resize(requests.size());
    std::vector<text::TextSpan> piece_spans;
    for (std::size_t t = 0; t < requests.size(); ++t) {
        TextTranslation& result = results_[t];
        std::size_t text_parts = 0;
        result.text = replace_invalid_utf8(requests[t].text);
        for (const text::TextSpan& range : text::split_sentences(result.text, requests[t].source_language)) {
            const auto pieces = sentence_pieces(tokenizer, result.text, range, aligned, piece_spans);
            for (const auto& part : text::cut_long_sentence(pieces, max_sentence_pieces)) {
                if (text_parts++ == max_parts)
                    throw Error("text has more than " + std::to_string(max_parts) + " sentence parts");
                const std::vector<std::string> part_pieces(
                    pieces.begin() + static_cast<std::ptrdiff_t>(part.begin),
                    pieces.begin() + static_cast<std::ptrdiff_t>(part.end));
                std::vector<text::TextSpan> part_spans;
                if (piece_spans.size() == pieces.size())
                    part_spans.assign(piece_spans.begin() + static_cast<std::ptrdiff_t>(part.begin),
                                      piece_spans.begin() + static_cast<std::ptrdiff_t>(part.end));
                std::vector<int32_t> ids = tokenizer.source_ids(part_pieces, source_ids[t]);
                const int limit = sentence_decoding_limit(ids.size());
                sources_.push_back({std::move(ids), target_ids[t], limit, std::move(part_spans)});
            }
            spans_.push_back({t, result.spans.size(), sources_.size(), {}, {}});
            result.spans.push_back({range, {}});
        }
    }
    arrived_.resize(sources_.size());
    has_arrived_.assign(sources_.size(), false);
    // Spans without parts at the start are finished already.
    add(sources_.size(), {});
}

void SpanWork::add(std::size_t source, std::vector<Hypothesis> hypotheses) {
    if (source < sources_.size()) {
        if (hypotheses.empty()) throw Error("search returned no hypothesis");
        if (has_arrived_[source]) throw Error("a sentence was decoded twice");
        arrived_[source] = std::move(hypotheses);
        has_arrived_[source] = true;
    }
    // Parts are assembled in order: a span is finished once its last part is.
    while (next_span_ < spans_.size()) {
        PendingSpan& span = spans_[next_span_];
        for (; next_source_ < span.end && has_arrived_[next_source_]; ++next_source_) {
            add_part(span, arrived_[next_source_], sources_[next_source_]);
            // An assembled part is read no more: a long document's memory
            // holds its results, not every part's tokens too.
            std::vector<Hypothesis>().swap(arrived_[next_source_]);
            std::vector<int32_t>().swap(sources_[next_source_].ids);
            std::vector<text::TextSpan>().swap(sources_[next_source_].piece_spans);
        }
        if (next_source_ < span.end) break;
        for (std::size_t i = 0; i < span.parts.size(); ++i)
            results_[span.text].spans[span.span].hypotheses.push_back(joined(span, i));
        span.parts.clear();
        span.scores.clear();
        ++next_span_;
    }
}

// Alternative i takes the part's hypothesis_for_alternative(i); an
// alternative the earlier parts did not have starts as a copy of their best,
// by the same rule.
void SpanWork::add_part(PendingSpan& span, const std::vector<Hypothesis>& hypotheses,
                        const SpanSource& source) const {
    const std::size_t count = std::max(span.parts.size(), hypotheses.size());
    while (span.parts.size() < count) {
        span.parts.push_back(span.parts.empty() ? std::vector<SpanHypothesis>() : span.parts.front());
        span.scores.push_back(span.scores.empty() ? 0.0f : span.scores.front());
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Hypothesis& hypothesis = hypothesis_for_alternative(hypotheses, i);
        span.parts[i].push_back(hypothesis_text(hypothesis, source.piece_spans, tokenizer_, aligned_));
        span.scores[i] += hypothesis.score;
    }
}

// Alternative i's parts joined, their pairs moved to where they landed.
SpanHypothesis SpanWork::joined(const PendingSpan& span, std::size_t i) const {
    std::vector<std::string> texts;
    for (const SpanHypothesis& part : span.parts[i]) texts.push_back(part.text);
    std::vector<std::size_t> starts;
    SpanHypothesis hypothesis{
        text::join_sentence_parts(texts, target_languages_[span.text], &starts), span.scores[i], {}};
    for (std::size_t k = 0; k < span.parts[i].size(); ++k)
        for (AlignedPiece pair : span.parts[i][k].alignment) {
            pair.target.begin += starts[k];
            pair.target.end += starts[k];
            hypothesis.alignment.push_back(pair);
        }
    return hypothesis;
}

}  // namespace nllb
