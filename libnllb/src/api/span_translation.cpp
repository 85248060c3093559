/*
 * Turns texts into translated sentence spans and spans back into whole translations.
 * translate_spans has SpanWork split and tokenize the requests, decodes the sources batch by batch
 * and hands each batch's hypotheses back to be assembled. join_spans then lays one alternative's
 * sentence texts into the layout of the source text, and join_alternatives repeats that for each
 * alternative. Alignment pairs start out relative to the text of one hypothesis; join_spans moves
 * their target side once it knows where each sentence landed.
 */
#include "api/span_translation.h"

#include <algorithm>
#include <cstdint>

#include "api/model_work.h"
#include "api/span_sources.h"
#include "decoding/search.h"
#include "error.h"
#include "text/sentence_joiner.h"
#include "text/utf8.h"

namespace nllb {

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
    // An alignment may be shorter than the ids, or empty when the search kept none; steps without
    // an entry get no pair. decoded.spans is indexed by the same t, so it must hold one span per
    // id.
    const std::size_t steps = std::min(hypothesis.ids.size(), hypothesis.alignment.size());
    for (std::size_t t = 0; t < steps; ++t) {
        const auto [begin, end] = decoded.spans[t];
        // Source position p holds piece p - 1: the language token comes first.
        const int32_t position = hypothesis.alignment[t].content;
        // A token that wrote no text has no target bytes, and position 0 is the language token, so
        // neither can form a pair. Position 3, for example, means piece 2.
        if (begin == Tokenizer::no_span || position < 1) continue;
        const auto piece = static_cast<std::size_t>(position - 1);
        // Positions behind the last piece belong to no text. When sentence_pieces left the spans
        // empty, this drops every pair, while the translation itself stays.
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
    // The text is encoded a second time for its spans, and the plain pieces stay the ones
    // returned. If the two lists differ, the spans could not be matched to pieces by index, so
    // none are given.
    PieceSpans with_spans = tokenizer.encode_pieces_with_spans(sentence);
    if (with_spans.pieces != pieces) return pieces;
    // Spans come relative to the sentence and are moved to the whole text, held inside the range:
    // with range.begin 10 and a sentence of 5 bytes, (2, 6) becomes {12, 15}.
    for (const auto& [begin, end] : with_spans.spans)
        spans.push_back({range.begin + std::min(begin, sentence.size()),
                         range.begin + std::min(end, sentence.size())});
    // A word-start mark of its own ("▁" before a piece that has none) stands
    // for the space before a word: it points at the word.
    for (std::size_t i = spans.size(); i-- > 1;) {
        // Going backwards lets several blank pieces in a row all take the span of the word after
        // them, since spans[i] is already settled when spans[i - 1] copies it. The last piece has
        // no successor and keeps its own span.
        const std::string_view bytes =
            text.substr(spans[i - 1].begin, spans[i - 1].end - spans[i - 1].begin);
        if (bytes.find_first_not_of(" \t\n\r") == std::string_view::npos) spans[i - 1] = spans[i];
    }
    return pieces;
}

std::vector<TextTranslation> translate_spans(const Model& model, const Tokenizer& tokenizer,
                                             const std::vector<TextRequest>& requests,
                                             const TranslationOptions& options,
                                             std::size_t max_parts,
                                             const SpanBatchDone& batch_done) {
    // Bad language codes and oversized texts throw here, before anything is decoded.
    SpanWork work(tokenizer, requests, options.return_alignment, max_parts);
    const std::vector<SpanSource>& sources = work.sources();
    SearchOptions search = search_options(options, model);
    // 70 sources give the batches 0-31, 32-63 and 64-69.
    for (std::size_t first = 0; first < sources.size(); first += sentences_per_batch) {
        const std::size_t end = std::min(sources.size(), first + sentences_per_batch);
        std::vector<std::vector<int32_t>> batch;
        std::vector<std::vector<int32_t>> prefixes;
        // The step limits belong to the batch by index, so those of the previous batch must go
        // first.
        search.max_decoding_lengths.clear();
        for (std::size_t k = first; k < end; ++k) {
            // Copied, not moved: sources is const, and work.add releases a source's ids once it is
            // assembled.
            batch.push_back(sources[k].ids);
            prefixes.push_back({sources[k].target_id});
            search.max_decoding_lengths.push_back(sources[k].max_decoding_length);
        }
        auto hypotheses = translate_batch(model, batch, prefixes, search);
        count_model_work(hypotheses, 1);  // the prefix is the target language's token
        // Checked before the loop below, which indexes hypotheses by the batch's positions.
        if (hypotheses.size() != batch.size()) throw Error("search lost a sentence");
        for (std::size_t k = first; k < end; ++k) work.add(k, std::move(hypotheses[k - first]));
        // spans_done can stay the same from one call to the next when a sentence's parts continue
        // in the following batch.
        if (batch_done) batch_done(work.results(), work.spans_done(), work.spans_total());
    }
    // Sentences without pieces need no batch; a call of only those still
    // reports that it is done.
    if (sources.empty() && work.spans_total() > 0 && batch_done)
        batch_done(work.results(), work.spans_total(), work.spans_total());
    return work.take_results();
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
        // A span without hypotheses still adds an empty text, so that ranges, texts and starts
        // share one index per span.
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
            // Each pair is copied because the translation stays unchanged and may be joined again
            // for another alternative. Only the target moves: with starts[s] at 12, target 3-7
            // becomes 15-19. The source already counts bytes of translation.text.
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
    // Spans with 3, 1 and 0 hypotheses give 3 alternatives. The last one takes the first span's
    // third hypothesis and the second span's only one, and sums those two scores; the empty span
    // adds nothing.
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
