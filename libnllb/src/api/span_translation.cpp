#include "api/span_translation.h"

#include <algorithm>
#include <cstdint>

#include "api/model_work.h"
#include "decoding/search.h"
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

// One part of one sentence, as the search takes it.
struct Source {
    std::vector<int32_t> ids;
    int32_t target_id = 0;
    // With alignment: the bytes of the request's text each piece came from.
    std::vector<text::TextSpan> piece_spans;
};

}  // namespace

SpanHypothesis hypothesis_text(const Hypothesis& hypothesis,
                               const std::vector<text::TextSpan>& piece_spans,
                               const Tokenizer& tokenizer, bool aligned) {
    if (!aligned)
        return {replace_invalid_utf8(tokenizer.decode(hypothesis.ids)), hypothesis.score, {}};
    Tokenizer::DecodedText decoded = tokenizer.decode_with_spans(hypothesis.ids);
    SpanHypothesis part{replace_invalid_utf8(decoded.text), hypothesis.score, {}};
    // Vocabulary strings come from the model files; cleaning keeps the
    // promise of valid UTF-8 output even for a damaged vocabulary, whose
    // pieces then no longer match the text.
    if (part.text != decoded.text) return part;
    const std::size_t steps = std::min(hypothesis.ids.size(), hypothesis.alignment.size());
    for (std::size_t t = 0; t < steps; ++t) {
        const auto [begin, end] = decoded.spans[t];
        // Source position p holds piece p - 1: the language token comes first.
        const int32_t position = hypothesis.alignment[t].content;
        if (begin == Tokenizer::no_span || position < 1) continue;
        const auto piece = static_cast<std::size_t>(position - 1);
        if (piece >= piece_spans.size()) continue;
        part.alignment.push_back({{begin, end}, piece_spans[piece]});
    }
    return part;
}

std::vector<std::string> sentence_pieces(const Tokenizer& tokenizer, std::string_view text,
                                         text::TextSpan range, bool aligned,
                                         std::vector<text::TextSpan>& spans) {
    const std::string_view sentence = text.substr(range.begin, range.end - range.begin);
    std::vector<std::string> pieces = tokenizer.encode_pieces(sentence);
    spans.clear();
    if (!aligned) return pieces;
    PieceSpans with_spans = tokenizer.encode_pieces_with_spans(sentence);
    if (with_spans.pieces != pieces) return pieces;
    for (const auto& [begin, end] : with_spans.spans)
        spans.push_back({range.begin + std::min(begin, sentence.size()),
                         range.begin + std::min(end, sentence.size())});
    // A word-start mark of its own ("▁" before a piece that has none) stands
    // for the space before a word: it points at the word.
    for (std::size_t i = spans.size(); i-- > 1;) {
        const std::string_view bytes =
            text.substr(spans[i - 1].begin, spans[i - 1].end - spans[i - 1].begin);
        if (bytes.find_first_not_of(" \t\n\r") == std::string_view::npos) spans[i - 1] = spans[i];
    }
    return pieces;
}

namespace {

// Where a span's parts are and what they gave so far: per alternative, each
// part's translation and the sum of their scores.
struct PendingSpan {
    std::size_t text = 0;
    std::size_t span = 0;
    std::size_t end = 0;  // one past the span's last part; no parts: the first part after it
    std::vector<std::vector<SpanHypothesis>> parts;
    std::vector<float> scores;

    // Alternative i takes the part's hypothesis_for_alternative(i); an
    // alternative the earlier parts did not have starts as a copy of their
    // best, by the same rule.
    void add_part(const std::vector<Hypothesis>& hypotheses, const Source& source,
                  const Tokenizer& tokenizer, bool aligned) {
        if (hypotheses.empty()) throw Error("search returned no hypothesis");
        const std::size_t count = std::max(parts.size(), hypotheses.size());
        while (parts.size() < count) {
            parts.push_back(parts.empty() ? std::vector<SpanHypothesis>() : parts.front());
            scores.push_back(scores.empty() ? 0.0f : scores.front());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Hypothesis& hypothesis = hypothesis_for_alternative(hypotheses, i);
            parts[i].push_back(hypothesis_text(hypothesis, source.piece_spans, tokenizer, aligned));
            scores[i] += hypothesis.score;
        }
    }

    // Alternative i's parts joined, their pairs moved to where they landed.
    SpanHypothesis joined(std::size_t i, std::string_view target_language) const {
        std::vector<std::string> texts;
        for (const SpanHypothesis& part : parts[i]) texts.push_back(part.text);
        std::vector<std::size_t> starts;
        SpanHypothesis hypothesis{
            text::join_sentence_parts(texts, target_language, &starts), scores[i], {}};
        for (std::size_t k = 0; k < parts[i].size(); ++k)
            for (AlignedPiece pair : parts[i][k].alignment) {
                pair.target.begin += starts[k];
                pair.target.end += starts[k];
                hypothesis.alignment.push_back(pair);
            }
        return hypothesis;
    }
};

}  // namespace

std::vector<TextTranslation> translate_spans(const Model& model, const Tokenizer& tokenizer,
                                             const std::vector<TextRequest>& requests,
                                             const TranslationOptions& options,
                                             std::size_t max_parts,
                                             const SpanBatchDone& batch_done) {
    // Every code is checked first so that a bad one costs no decoding.
    std::vector<int32_t> source_ids;
    std::vector<int32_t> target_ids;
    for (const TextRequest& request : requests) {
        source_ids.push_back(tokenizer.language_id(request.source_language));
        target_ids.push_back(tokenizer.language_id(request.target_language));
    }

    // Every part of every sentence is one source; sentences without pieces
    // have none. The count is checked part by part so that a refused call is
    // not tokenized past its first parts.
    const bool aligned = options.return_alignment;
    std::vector<TextTranslation> results(requests.size());
    std::vector<Source> sources;
    std::vector<PendingSpan> spans;
    std::vector<text::TextSpan> piece_spans;
    for (std::size_t t = 0; t < requests.size(); ++t) {
        TextTranslation& result = results[t];
        std::size_t text_parts = 0;
        result.text = replace_invalid_utf8(requests[t].text);
        for (const text::TextSpan& range : text::split_sentences(result.text, requests[t].source_language)) {
            const auto pieces =
                sentence_pieces(tokenizer, result.text, range, aligned, piece_spans);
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
                sources.push_back({tokenizer.source_ids(part_pieces, source_ids[t]), target_ids[t],
                                   std::move(part_spans)});
            }
            spans.push_back({t, result.spans.size(), sources.size(), {}, {}});
            result.spans.push_back({range, {}});
        }
    }

    SearchOptions search = search_options(options, model);
    std::size_t spans_done = 0;
    std::size_t next_span = 0;  // first span whose parts are not all decoded
    for (std::size_t first = 0; first < sources.size(); first += sentences_per_batch) {
        const std::size_t end = std::min(sources.size(), first + sentences_per_batch);
        std::vector<std::vector<int32_t>> batch;
        std::vector<std::vector<int32_t>> prefixes;
        search.max_decoding_lengths.clear();
        for (std::size_t k = first; k < end; ++k) {
            batch.push_back(sources[k].ids);
            prefixes.push_back({sources[k].target_id});
            search.max_decoding_lengths.push_back(sentence_decoding_limit(sources[k].ids.size()));
        }
        const auto hypotheses = translate_batch(model, batch, prefixes, search);
        count_model_work(hypotheses, 1);  // the prefix is the target language's token
        if (hypotheses.size() != batch.size()) throw Error("search lost a sentence");

        // Sources come in span order, so the spans they belong to are found by
        // walking forward; a span is finished once its last part is decoded.
        std::size_t k = first;
        while (next_span < spans.size() && spans[next_span].end <= end) {
            PendingSpan& span = spans[next_span];
            for (; k < span.end; ++k)
                span.add_part(hypotheses[k - first], sources[k], tokenizer, aligned);
            const std::string_view target = requests[span.text].target_language;
            for (std::size_t i = 0; i < span.parts.size(); ++i)
                results[span.text].spans[span.span].hypotheses.push_back(span.joined(i, target));
            ++next_span;
        }
        // The parts of the span left unfinished wait for the next batch.
        if (next_span < spans.size()) {
            for (; k < end; ++k)
                spans[next_span].add_part(hypotheses[k - first], sources[k], tokenizer, aligned);
        }
        spans_done = next_span;
        if (batch_done) batch_done(results, spans_done, spans.size());
    }
    // Sentences without pieces need no batch; a call of only those still
    // reports that it is done.
    if (spans_done < spans.size() && batch_done) batch_done(results, spans.size(), spans.size());
    return results;
}

std::string join_spans(const TextTranslation& translation, std::string_view target_language,
                       std::size_t hypothesis, std::vector<AlignedPiece>* alignment,
                       std::vector<text::TextSpan>* sentences) {
    std::vector<text::TextSpan> ranges;
    std::vector<std::string> texts;
    ranges.reserve(translation.spans.size());
    texts.reserve(translation.spans.size());
    for (const SpanTranslation& span : translation.spans) {
        ranges.push_back(span.range);
        if (span.hypotheses.empty()) texts.emplace_back();
        else texts.push_back(hypothesis_for_alternative(span.hypotheses, hypothesis).text);
    }
    std::vector<std::size_t> starts;
    std::string joined =
        text::join_sentences(translation.text, ranges, texts, target_language, &starts);
    if (sentences) {
        sentences->clear();
        for (std::size_t s = 0; s < texts.size(); ++s)
            sentences->push_back({starts[s], starts[s] + texts[s].size()});
    }
    if (alignment) {
        alignment->clear();
        for (std::size_t s = 0; s < translation.spans.size(); ++s) {
            const auto& hypotheses = translation.spans[s].hypotheses;
            if (hypotheses.empty()) continue;
            for (AlignedPiece pair : hypothesis_for_alternative(hypotheses, hypothesis).alignment) {
                pair.target.begin += starts[s];
                pair.target.end += starts[s];
                alignment->push_back(pair);
            }
        }
    }
    return joined;
}

std::vector<Alternative> join_alternatives(const TextTranslation& translation,
                                           std::string_view target_language) {
    std::size_t count = 1;
    for (const SpanTranslation& span : translation.spans) count = std::max(count, span.hypotheses.size());
    std::vector<Alternative> alternatives;
    alternatives.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        float score = 0.0f;
        for (const SpanTranslation& span : translation.spans)
            if (!span.hypotheses.empty())
                score += hypothesis_for_alternative(span.hypotheses, i).score;
        Alternative alternative{{}, score, {}};
        alternative.text = join_spans(translation, target_language, i, &alternative.alignment,
                                      &alternative.sentences);
        alternatives.push_back(std::move(alternative));
    }
    return alternatives;
}

}  // namespace nllb
