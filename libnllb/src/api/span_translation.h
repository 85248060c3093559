// Sentence mode's one owner: several texts, each with its own language pair,
// are split into sentence spans whose parts are translated in shared batches.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "api/translation_options.h"
#include "decoding/search.h"
#include "model/model.h"
#include "text/sentence_splitter.h"
#include "tokenizer/tokenizer.h"

namespace nllb {

// One text to translate. The views must stay valid for the call.
struct TextRequest {
    std::string_view text;
    std::string_view source_language;
    std::string_view target_language;
};

// A piece of a translation and the piece of the source text the model
// attended to most when it wrote it: the alignment attention (the layer and
// heads the model's config names, mean of the heads) at the step that wrote
// the piece, its arg-max over the source's pieces. Language and end tokens
// have no pair.
struct AlignedPiece {
    text::TextSpan target;  // bytes of the translation's text
    text::TextSpan source;  // bytes of TextTranslation::text (of the text given, for Alternative)
};

struct SpanHypothesis {
    std::string text;  // valid UTF-8; may be empty when the model gave no words
    // The search's score; for a sentence cut into parts, the sum of the parts'.
    float score = 0.0f;
    // With options.return_alignment, in the order of the translation's pieces;
    // otherwise empty. Empty also where the pieces could not be followed into
    // the text (a damaged vocabulary).
    std::vector<AlignedPiece> alignment{};
};
// A sentence's hypotheses are up to options.num_hypotheses; for a sentence cut
// into parts, hypothesis i joins each part's hypothesis_for_alternative(i).

// The hypothesis that stands in a text's alternative number `alternative`,
// out of a sentence's (or a sentence part's) hypotheses, best first and not
// empty: its own of that number, or its best where it has fewer. An
// alternative thus differs from the best translation only in the sentences
// that have one of their own, and never takes a sentence's worse translation
// in place of a better one.
template <typename T>
const T& hypothesis_for_alternative(const std::vector<T>& hypotheses, std::size_t alternative) {
    return hypotheses[alternative < hypotheses.size() ? alternative : 0];
}

struct SpanTranslation {
    text::TextSpan range;  // bytes of TextTranslation::text
    // Best first. None for a sentence without any piece: nothing was decoded.
    std::vector<SpanHypothesis> hypotheses;
};

struct TextTranslation {
    std::string text;  // the request's text with invalid UTF-8 replaced by U+FFFD
    std::vector<SpanTranslation> spans;  // every sentence of text, in order
};

// Called after each translate_batch call. Spans finish in order: text by text,
// sentence by sentence; the first spans_done of them (counted over every text)
// hold their final hypotheses in results, and every later one holds none yet.
using SpanBatchDone = std::function<void(const std::vector<TextTranslation>& results,
                                         std::size_t spans_done, std::size_t spans_total)>;

// Sources (sentences or parts of sentences) decoded side by side per
// translate_batch call. Results do not depend on the grouping (a sentence's
// result is the same alone or in a batch); the group size only bounds the
// memory of the encoder output and the decoder caches for long texts.
inline constexpr std::size_t sentences_per_batch = 32;

// Translates every sentence of every text: one result per request, in order.
// A sentence longer than the model handles well is translated in parts
// (text/long_sentence.h) whose translations are joined. The parts of every text
// and language pair are batched together, sentences_per_batch per call.
// Throws nllb::Error for an unknown language code (before any decoding) and
// when a text holds more than max_parts sentence parts (before tokenizing past
// them): the limit is each text's, so a text is refused in a shared call
// exactly when it would be alone.
std::vector<TextTranslation> translate_spans(
    const Model& model, const Tokenizer& tokenizer, const std::vector<TextRequest>& requests,
    const TranslationOptions& options,
    std::size_t max_parts = std::numeric_limits<std::size_t>::max(),
    const SpanBatchDone& batch_done = {});

// The pieces of text's range (valid UTF-8). With aligned, spans receives the
// bytes of text each piece came from; it stays empty where the pieces with
// their bytes differ from the plain ones, so that alignment never changes
// what is translated.
std::vector<std::string> sentence_pieces(const Tokenizer& tokenizer, std::string_view text,
                                         text::TextSpan range, bool aligned,
                                         std::vector<text::TextSpan>& spans);

// A hypothesis of a source whose pieces came from piece_spans: its text
// (valid UTF-8), its score and, with aligned, its pairs.
SpanHypothesis hypothesis_text(const Hypothesis& hypothesis,
                               const std::vector<text::TextSpan>& piece_spans,
                               const Tokenizer& tokenizer, bool aligned);

// The translation of a whole text: the text of each span's
// hypothesis_for_alternative(hypothesis) (none: an empty translation) laid
// into the text's layout (text/sentence_joiner.h). With alignment, also the
// spans' alignments, their targets moved to where the spans landed; with
// sentences, where each span's translation stands in the result.
std::string join_spans(const TextTranslation& translation, std::string_view target_language,
                       std::size_t hypothesis = 0, std::vector<AlignedPiece>* alignment = nullptr,
                       std::vector<text::TextSpan>* sentences = nullptr);

struct Alternative {
    std::string text;
    float score = 0.0f;  // the search's; with sentences, the sum of theirs
    std::vector<AlignedPiece> alignment{};  // the sentences', placed in text
    // Per span of the TextTranslation: where its translation stands in text
    // (an empty range where it has none).
    std::vector<text::TextSpan> sentences{};
};

// Every alternative translation of a text, best first: as many as the span
// with the most hypotheses has (at least one, so a blank text gives one empty
// alternative). Alternative i joins each span's hypothesis_for_alternative(i)
// and sums their scores.
std::vector<Alternative> join_alternatives(const TextTranslation& translation,
                                           std::string_view target_language);

}  // namespace nllb
