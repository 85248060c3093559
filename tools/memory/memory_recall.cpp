/*
 * Looks texts up in the translation memory and merges what it finds with the model's output. The
 * constructor settles which pieces of each text are recalled and numbers the rest through all
 * texts; model_requests() lists those in the same order, and assemble() finds each one's result by
 * its number. All three must therefore walk texts and pieces alike. translate_recalling runs them
 * in turn and wraps the batch callback, so that the caller sees progress over its own texts and
 * not over the model's requests.
 */
#include "memory/memory_recall.h"

#include <utility>

#include "api/translator.h"
#include "error.h"
#include "text/characters.h"
#include "text/sentence_splitter.h"
#include "text/utf8.h"

namespace nllb::memory {
namespace {

// A stored translation without the white space around it: the source's own
// white space around the sentence stays in the text's layout.
std::string trimmed(std::string_view text) {
    // Both ends move by whole code points, so no character is cut. "  Oui.\n" (7 bytes) ends with
    // begin 2 and end 6; a text of white space alone is used up by the first loop and gives an
    // empty string.
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const text::CodePoint c = text::code_point_at(text, begin);
        if (!text::is_white_space(c.value)) break;
        begin += c.length;
    }
    while (end > begin) {
        const text::CodePoint c = text::code_point_before(text, end);
        if (!text::is_white_space(c.value)) break;
        end -= c.length;
    }
    return std::string(text.substr(begin, end - begin));
}

// The hypotheses of a sentence the model translated on its own: the
// alternatives of its translation, their alignment moved from the sentence's
// bytes to the bytes of the text it stands in.
std::vector<SpanHypothesis> sentence_hypotheses(const TextTranslation& sentence,
                                                std::string_view target_language,
                                                std::size_t offset) {
    bool any = false;
    for (const SpanTranslation& span : sentence.spans) any |= !span.hypotheses.empty();
    std::vector<SpanHypothesis> hypotheses;
    if (!any) return hypotheses;
    for (Alternative& alternative : join_alternatives(sentence, target_language)) {
        for (AlignedPiece& piece : alternative.alignment) {
            // Only the source side moves: target offsets count within the alternative's own text.
            // For a sentence at byte 20, source bytes 0 to 5 become 20 to 25.
            piece.source.begin += offset;
            piece.source.end += offset;
        }
        hypotheses.push_back(
            {std::move(alternative.text), alternative.score, std::move(alternative.alignment)});
    }
    return hypotheses;
}

}  // namespace

Recall::Recall(const TranslationMemory& memory, std::string_view owner,
               const std::vector<TextRequest>& requests, std::size_t max_sentences) {
    texts_.reserve(requests.size());
    for (const TextRequest& request : requests) {
        Text& text = texts_.emplace_back();
        text.cleaned = replace_invalid_utf8(request.text);
        text.source_language = request.source_language;
        text.target_language = request.target_language;
        const std::vector<text::TextSpan> ranges =
            text::split_sentences(text.cleaned, request.source_language);
        text.sentences = ranges.size();
        text.model_request = model_requests_;
        if (ranges.empty() || ranges.size() > max_sentences) {
            ++model_requests_;
            continue;
        }
        const std::string_view cleaned = text.cleaned;
        const text::TextSpan whole{ranges.front().begin, ranges.back().end};
        std::vector<std::string_view> lookups;
        // The whole is lookup 0 and sentence s is lookup s + 1. A lone sentence equals the whole
        // and is not asked for twice, so that text is settled by lookup 0 alone.
        lookups.push_back(cleaned.substr(whole.begin, whole.end - whole.begin));
        if (ranges.size() > 1)
            for (const text::TextSpan& range : ranges)
                lookups.push_back(cleaned.substr(range.begin, range.end - range.begin));
        std::vector<std::optional<std::string>> found =
            memory.recall(lookups, request.source_language, request.target_language, owner);
        if (found.front()) {
            text.pieces.push_back({whole, trimmed(*found.front()), 0});
            text.recalled = ranges.size();
            continue;
        }
        for (std::size_t s = 1; s < found.size(); ++s) text.recalled += found[s].has_value();
        if (text.recalled == 0) {
            ++model_requests_;
            continue;
        }
        // Numbers go out in sentence order and recalled sentences take none. With two requests
        // counted so far and the first and third of three sentences not found, those two get
        // numbers 2 and 3.
        for (std::size_t s = 0; s < ranges.size(); ++s) {
            std::optional<std::string>& translation = found[s + 1];
            if (translation) text.pieces.push_back({ranges[s], trimmed(*translation), 0});
            else text.pieces.push_back({ranges[s], std::nullopt, model_requests_++});
        }
    }
}

std::vector<TextRequest> Recall::model_requests() const {
    std::vector<TextRequest> requests;
    requests.reserve(model_requests_);
    for (const Text& text : texts_) {
        const std::string_view cleaned = text.cleaned;
        if (text.pieces.empty())
            requests.push_back({cleaned, text.source_language, text.target_language});
        for (const Piece& piece : text.pieces)
            if (!piece.translation)
                requests.push_back(
                    {cleaned.substr(piece.range.begin, piece.range.end - piece.range.begin),
                     text.source_language, text.target_language});
    }
    return requests;
}

std::vector<TextTranslation> Recall::assemble(const std::vector<TextTranslation>& model,
                                              std::size_t model_spans_done,
                                              std::size_t* spans_done) const {
    // Holds for partial results too: model needs one entry per request, even for a request with no
    // finished span yet.
    if (model.size() != model_requests_)
        throw Error("the model's translations do not match the texts it was given");
    // Where each model result's spans start among all of them: a result is
    // finished when its last span is among the first model_spans_done.
    std::vector<std::size_t> finished_at(model.size());
    // Running totals: results of 2, 1 and 3 spans give 2, 3 and 6. With 3 model spans done, the
    // first two results are finished and the third is not.
    std::size_t counted = 0;
    for (std::size_t m = 0; m < model.size(); ++m) {
        counted += model[m].spans.size();
        finished_at[m] = counted;
    }
    std::vector<TextTranslation> results;
    results.reserve(texts_.size());
    std::size_t done = 0;
    bool in_order = true;  // every span so far finished
    for (const Text& text : texts_) {
        if (text.pieces.empty()) {
            const TextTranslation& whole = model[text.model_request];
            // A text left whole keeps the model's spans, so they are checked one by one. With 3
            // spans before it and 5 done, its spans 0 and 1 count, and span 2 (3 + 2 < 5 fails)
            // ends the count.
            const std::size_t before = finished_at[text.model_request] - whole.spans.size();
            for (std::size_t s = 0; s < whole.spans.size() && in_order; ++s) {
                in_order = before + s < model_spans_done;
                done += in_order;
            }
            results.push_back(whole);
            continue;
        }
        TextTranslation& result = results.emplace_back();
        // Piece ranges are byte offsets into the cleaned text, which can differ in length from the
        // request's text.
        result.text = text.cleaned;
        for (const Piece& piece : text.pieces) {
            SpanTranslation& span = result.spans.emplace_back();
            span.range = piece.range;
            bool finished = true;
            if (piece.translation) {
                span.hypotheses.push_back({*piece.translation, 0.0f, {}});
            } else if (finished_at[piece.model_request] <= model_spans_done) {
                // The model may have split this sentence into several spans; here they are joined
                // into one, which is why the sentence waits until the last of them is done.
                span.hypotheses = sentence_hypotheses(model[piece.model_request],
                                                      text.target_language, piece.range.begin);
            } else {
                finished = false;
            }
            // The count covers only the unbroken finished run from the first span on. Recalled,
            // pending, recalled gives 1: the last piece has its translation but is not counted.
            in_order = in_order && finished;
            done += in_order;
        }
    }
    if (spans_done) *spans_done = done;
    return results;
}

std::vector<TextTranslation> translate_recalling(const TranslationMemory& memory,
                                                 std::string_view owner,
                                                 const std::vector<TextRequest>& requests,
                                                 const SpanBatchDone& batch_done,
                                                 const SpanTranslator& translate,
                                                 std::size_t* recalled) {
    // Has to outlive the call to translate: the model's requests are views into it, and the batch
    // callback assembles through it.
    const Recall recall(memory, owner, requests, max_sentence_parts);
    if (recalled) {
        *recalled = 0;
        for (std::size_t t = 0; t < requests.size(); ++t) *recalled += recall.recalled(t);
    }
    const std::vector<TextRequest> model_requests = recall.model_requests();
    std::vector<TextTranslation> model;
    if (!model_requests.empty()) {
        SpanBatchDone model_batch_done;
        if (batch_done)
            model_batch_done = [&](const std::vector<TextTranslation>& partial, std::size_t done,
                                   std::size_t) {
                // The model's own counts do not fit the assembled texts, so both are worked out
                // again. One recalled sentence followed by two sent to the model makes a total of
                // 3, whatever number of spans the model used.
                std::size_t spans_done = 0;
                const std::vector<TextTranslation> assembled =
                    recall.assemble(partial, done, &spans_done);
                std::size_t total = 0;
                for (const TextTranslation& text : assembled) total += text.spans.size();
                batch_done(assembled, spans_done, total);
            };
        model = translate(model_requests, model_batch_done);
    }
    // With everything recalled, model is empty and matches a request count of zero, so assemble
    // needs no special case.
    std::vector<TextTranslation> results = recall.assemble(model);
    // The model did not run and reported no batch, so the caller gets its one progress call here,
    // with everything done.
    if (batch_done && model_requests.empty()) {
        std::size_t total = 0;
        for (const TextTranslation& text : results) total += text.spans.size();
        batch_done(results, total, total);
    }
    return results;
}

std::size_t Recall::recalled(std::size_t text) const { return texts_.at(text).recalled; }

std::size_t Recall::sentences(std::size_t text) const { return texts_.at(text).sentences; }

}  // namespace nllb::memory
