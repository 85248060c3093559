/*
 * Binds a loaded model and its tokenizer to the public translation calls. Each translating call
 * validates its options and limits the kernel threads before any decoding. A single text then goes
 * either through sentence mode and join_alternatives or, as one sequence, through translate_whole;
 * both ways yield at least one alternative. Several texts go straight to the free translate_spans,
 * which returns their spans without joining them.
 */
#include "api/translator.h"

#include <limits>
#include <string>
#include <utility>

#include "api/model_work.h"
#include "decoding/search.h"
#include "error.h"
#include "kernels/thread_pool.h"
#include "text/language_codes.h"
#include "text/utf8.h"

namespace nllb {

// Members are initialized in the order the class declares them, so model_ must stay declared
// before tokenizer_: the tokenizer is built from the loaded model's vocabulary. Destruction runs
// the other way, so the vocabulary outlives the tokenizer that refers to it.
Translator::Translator(const std::filesystem::path& model_dir,
                       const std::filesystem::path& spm_model_file)
    : model_(Model::load(model_dir)),
      tokenizer_(std::make_unique<Tokenizer>(spm_model_file, model_->vocabulary(),
                                             model_->eos_id())) {}

std::string Translator::translate(std::string_view text, std::string_view source_language,
                                  std::string_view target_language,
                                  const TranslationOptions& options) const {
    // front() relies on there being at least one alternative, even for blank text.
    return translate_alternatives(text, source_language, target_language, options).front().text;
}

std::vector<Alternative> Translator::translate_alternatives(std::string_view text,
                                                            std::string_view source_language,
                                                            std::string_view target_language,
                                                            const TranslationOptions& options) const {
    validate(options);
    // A named object, so that the limit lasts until the function returns; a temporary would end
    // with its own statement.
    const kernels::ScopedThreadCount thread_limit(options.threads);
    // Language codes are checked before the blank-text shortcut so that a bad
    // code is reported the same way for every text.
    const int32_t source_id = tokenizer_->language_id(source_language);
    const int32_t target_id = tokenizer_->language_id(target_language);
    std::vector<Alternative> alternatives;
    if (!options.split_sentences) {
        alternatives = translate_whole(text, source_id, target_id, options);
    } else {
        // One request gives one result, which is why front() below is valid.
        const auto results =
            nllb::translate_spans(*model_, *tokenizer_, {{text, source_language, target_language}},
                                  options, max_sentence_parts);
        alternatives = join_alternatives(results.front(), target_language);
    }
    // The pairs point into the text as it was read, invalid bytes replaced;
    // callers gave the text as it was.
    if (options.return_alignment && !is_valid_utf8(text)) {
        // Maps each byte offset of the cleaned text back to the caller's text. One bad byte
        // becomes the three bytes of U+FFFD, so in "a", bad byte, "b" the final letter stands at
        // 4-5 after cleaning and at 2-3 before. A pair's end can equal the cleaned text's size, so
        // the table needs an entry for that offset too. Valid text needs no mapping, as its
        // offsets are the same.
        const std::vector<std::size_t> offsets = offsets_before_replacement(text);
        for (Alternative& alternative : alternatives)
            for (AlignedPiece& pair : alternative.alignment)
                pair.source = {offsets[pair.source.begin], offsets[pair.source.end]};
    }
    return alternatives;
}

std::vector<Alternative> Translator::translate_whole(std::string_view text, int32_t source_id,
                                                     int32_t target_id, const TranslationOptions& options) const {
    const std::string clean = replace_invalid_utf8(text);
    std::vector<text::TextSpan> piece_spans;
    // The range starts at 0 and covers the cleaned text, so the piece spans are offsets into clean
    // and not into the caller's text.
    const auto pieces = sentence_pieces(*tokenizer_, clean, {0, clean.size()},
                                        options.return_alignment, piece_spans);
    // Text without pieces gives one empty alternative with score 0, and the model is not run.
    if (pieces.empty()) return {Alternative{}};

    const auto results = translate_batch(*model_, {tokenizer_->source_ids(pieces, source_id)},
                                         {{target_id}}, search_options(options, *model_));
    count_model_work(results, 1);  // the prefix is the target language's token
    // Guarantees the one non-empty result list that the loop reads and that translate's front()
    // depends on.
    if (results.size() != 1 || results.front().empty()) throw Error("search returned no hypothesis");
    std::vector<Alternative> alternatives;
    for (const Hypothesis& hypothesis : results.front()) {
        SpanHypothesis translated =
            hypothesis_text(hypothesis, piece_spans, *tokenizer_, options.return_alignment);
        // The sentences ranges stay empty here, since the text was not split.
        alternatives.push_back(
            {std::move(translated.text), translated.score, std::move(translated.alignment)});
    }
    return alternatives;
}

// Language codes are checked while the requests are split, not here. Unlike in
// translate_alternatives, the source side of each pair keeps counting bytes of
// TextTranslation::text, where invalid bytes are already replaced.
std::vector<TextTranslation> Translator::translate_spans(const std::vector<TextRequest>& requests,
                                                        const TranslationOptions& options,
                                                        const SpanBatchDone& batch_done,
                                                        std::size_t max_parts) const {
    validate(options);
    const kernels::ScopedThreadCount thread_limit(options.threads);
    return nllb::translate_spans(*model_, *tokenizer_, requests, options, max_parts, batch_done);
}

void Translator::check_language(std::string_view code) const {
    // Called only for its throw on an unknown code; the id is dropped.
    tokenizer_->language_id(code);
}

void Translator::check_language(std::string_view code, std::string_view role) const {
    try {
        check_language(code);
    } catch (const Error&) {
        // At most a few dozen bytes of the code, so that a huge or binary
        // argument cannot make the message huge; a character cut at the
        // end, like any invalid byte, becomes U+FFFD.
        constexpr std::size_t shown_bytes = 64;
        // A code of 70 bytes shows its first 64 followed by "...". Cutting before the replacement
        // also bounds the work done on a huge argument.
        const std::string shown = replace_invalid_utf8(code.substr(0, shown_bytes));
        const std::string quoted = '"' + shown + (code.size() > shown_bytes ? "...\"" : "\"");
        // Looks up the full code, not the shortened one, so a long string that merely begins like
        // a known code is not taken for it.
        if (const text::Language* language = text::find_language(code))
            throw Error(std::string(role) + " language " + quoted + " (" +
                        std::string(language->name) + ") is not in this model");
        throw Error("unknown " + std::string(role) + " language " + quoted);
    }
}

void Translator::check_languages(std::string_view source_language,
                                 std::string_view target_language) const {
    // When both codes are bad, the error names the source.
    check_language(source_language, "source");
    check_language(target_language, "target");
}

std::unique_ptr<SharedDecode> Translator::shared_decode(SharedDecodeLimits limits) const {
    return std::make_unique<SharedDecode>(*model_, *tokenizer_, limits);
}

}  // namespace nllb
