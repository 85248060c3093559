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
};

// Where a span's parts are and what they gave so far: per alternative, the
// text of each part and the sum of their scores.
struct PendingSpan {
    std::size_t text = 0;
    std::size_t span = 0;
    std::size_t end = 0;  // one past the span's last part; no parts: the first part after it
    std::vector<std::vector<std::string>> texts;
    std::vector<float> scores;

    // Alternative i takes the part's hypothesis_for_alternative(i); an
    // alternative the earlier parts did not have starts as a copy of their
    // best, by the same rule.
    void add_part(const std::vector<Hypothesis>& hypotheses, const Tokenizer& tokenizer) {
        if (hypotheses.empty()) throw Error("search returned no hypothesis");
        const std::size_t count = std::max(texts.size(), hypotheses.size());
        while (texts.size() < count) {
            texts.push_back(texts.empty() ? std::vector<std::string>() : texts.front());
            scores.push_back(scores.empty() ? 0.0f : scores.front());
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Hypothesis& hypothesis = hypothesis_for_alternative(hypotheses, i);
            // Vocabulary strings come from the model files; cleaning keeps the
            // promise of valid UTF-8 output even for a damaged vocabulary.
            texts[i].push_back(replace_invalid_utf8(tokenizer.decode(hypothesis.ids)));
            scores[i] += hypothesis.score;
        }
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
    std::vector<TextTranslation> results(requests.size());
    std::vector<Source> sources;
    std::vector<PendingSpan> spans;
    for (std::size_t t = 0; t < requests.size(); ++t) {
        TextTranslation& result = results[t];
        std::size_t text_parts = 0;
        result.text = replace_invalid_utf8(requests[t].text);
        for (const text::TextSpan& range : text::split_sentences(result.text, requests[t].source_language)) {
            const auto pieces = tokenizer.encode_pieces(
                std::string_view(result.text).substr(range.begin, range.end - range.begin));
            for (const auto& part : text::cut_long_sentence(pieces, max_sentence_pieces)) {
                if (text_parts++ == max_parts)
                    throw Error("text has more than " + std::to_string(max_parts) + " sentence parts");
                const std::vector<std::string> part_pieces(
                    pieces.begin() + static_cast<std::ptrdiff_t>(part.begin),
                    pieces.begin() + static_cast<std::ptrdiff_t>(part.end));
                sources.push_back({tokenizer.source_ids(part_pieces, source_ids[t]), target_ids[t]});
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
            for (; k < span.end; ++k) span.add_part(hypotheses[k - first], tokenizer);
            const std::string_view target = requests[span.text].target_language;
            for (std::size_t i = 0; i < span.texts.size(); ++i)
                results[span.text].spans[span.span].hypotheses.push_back(
                    {text::join_sentence_parts(span.texts[i], target), span.scores[i]});
            ++next_span;
        }
        // The parts of the span left unfinished wait for the next batch.
        if (next_span < spans.size()) {
            for (; k < end; ++k) spans[next_span].add_part(hypotheses[k - first], tokenizer);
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
                       std::size_t hypothesis) {
    std::vector<text::TextSpan> ranges;
    std::vector<std::string> texts;
    ranges.reserve(translation.spans.size());
    texts.reserve(translation.spans.size());
    for (const SpanTranslation& span : translation.spans) {
        ranges.push_back(span.range);
        if (span.hypotheses.empty()) texts.emplace_back();
        else texts.push_back(hypothesis_for_alternative(span.hypotheses, hypothesis).text);
    }
    return text::join_sentences(translation.text, ranges, texts, target_language);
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
        alternatives.push_back({join_spans(translation, target_language, i), score});
    }
    return alternatives;
}

}  // namespace nllb
