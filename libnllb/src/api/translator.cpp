#include "api/translator.h"

#include <algorithm>
#include <string>

#include "decoding/search.h"
#include "error.h"
#include "kernels/thread_pool.h"
#include "text/long_sentence.h"
#include "text/sentence_joiner.h"
#include "text/sentence_splitter.h"
#include "tokenizer/utf8.h"

namespace nllb {
namespace {

// Maximum source length of the reference's translate_batch (format note,
// section 9); longer sources are cut by the search, keeping the final </s>.
constexpr int kMaxInputLength = 1024;

// A sentence with more pieces is translated in parts: NLLB was trained on
// sentences far shorter, and quality falls apart long before the input limit.
constexpr std::size_t kMaxSentencePieces = 200;
// More sentence parts than this in one call are refused, so that an enormous
// text cannot hold a call for hours. The text is refused as a whole: leaving
// its end untranslated would pass a wrong result off as a translation.
constexpr std::size_t kMaxSentenceParts = 1024;
// Sentences decoded side by side per translate_batch call. Results do not
// depend on the grouping (a sentence's result is the same alone or in a
// batch); the group size only bounds the memory of the encoder output and the
// decoder caches for long texts.
constexpr std::size_t kSentencesPerBatch = 32;

// A translation more than twice as long as its sentence is a decoding loop,
// not a translation; the bound counts the language and end tokens like
// max_decoding_length.
int sentence_decoding_limit(std::size_t source_tokens) {
    return static_cast<int>(std::min<std::size_t>(2 * source_tokens + 10, kMaxDecodingLength));
}

SearchOptions search_options(const TranslationOptions& options, const Model& model) {
    // Encoder token t and decoder step s read row t / s of the position tables,
    // and rows past the table do not exist (format note, section 8.1): cap both
    // lengths at the table size instead of failing on long inputs.
    const int64_t positions = model.weights().config.max_positions;
    if (positions < 1) throw Error("model has no position table");

    SearchOptions search;
    search.beam_size = options.beam_size;
    search.max_decoding_length =
        static_cast<int>(std::min<int64_t>(options.max_decoding_length, positions));
    search.length_penalty = options.length_penalty;
    search.max_input_length = static_cast<int>(std::min<int64_t>(kMaxInputLength, positions));
    return search;
}

}  // namespace

Translator::Translator(const std::filesystem::path& model_dir,
                       const std::filesystem::path& spm_model_file)
    : model_(Model::load(model_dir)),
      tokenizer_(std::make_unique<Tokenizer>(spm_model_file, model_->vocabulary(),
                                             model_->eos_id())) {}

std::string Translator::translate(std::string_view text, std::string_view source_language,
                                  std::string_view target_language,
                                  const TranslationOptions& options) const {
    validate(options);
    const kernels::ScopedThreadCount thread_limit(options.threads);
    // Language codes are checked before the blank-text shortcut so that a bad
    // code is reported the same way for every text.
    const int32_t source_id = tokenizer_->language_id(source_language);
    const int32_t target_id = tokenizer_->language_id(target_language);

    if (options.split_sentences)
        return translate_sentences(text, source_language, target_language, source_id, target_id,
                                   options);
    return translate_whole(text, source_id, target_id, options);
}

std::string Translator::translate_whole(std::string_view text, int32_t source_id,
                                        int32_t target_id, const TranslationOptions& options) const {
    const auto pieces = tokenizer_->encode_pieces(text);
    if (pieces.empty()) return {};

    const auto hypotheses = translate_batch(*model_, {tokenizer_->source_ids(pieces, source_id)},
                                            {{target_id}}, search_options(options, *model_));
    if (hypotheses.size() != 1) throw Error("search returned no hypothesis");
    // Vocabulary strings come from the model files; cleaning the result keeps
    // the promise of valid UTF-8 output even for a damaged vocabulary.
    return replace_invalid_utf8(tokenizer_->decode(hypotheses.front().at(0).ids));
}

std::string Translator::translate_sentences(std::string_view text,
                                            std::string_view source_language,
                                            std::string_view target_language, int32_t source_id,
                                            int32_t target_id,
                                            const TranslationOptions& options) const {
    const std::string clean = replace_invalid_utf8(text);
    const auto sentences = text::split_sentences(clean, source_language);

    // Every part of every sentence is one source; blank sentences have none.
    // The count is checked part by part so that a refused text is not
    // tokenized past its first parts.
    std::vector<std::vector<int32_t>> sources;
    std::vector<std::size_t> source_sentence;  // the sentence each source belongs to
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto pieces = tokenizer_->encode_pieces(
            std::string_view(clean).substr(sentences[i].begin, sentences[i].end - sentences[i].begin));
        for (const auto& range : text::cut_long_sentence(pieces, kMaxSentencePieces)) {
            if (sources.size() == kMaxSentenceParts)
                throw Error("text has more than " + std::to_string(kMaxSentenceParts) +
                            " sentence parts");
            const std::vector<std::string> part(pieces.begin() + static_cast<std::ptrdiff_t>(range.begin),
                                                pieces.begin() + static_cast<std::ptrdiff_t>(range.end));
            sources.push_back(tokenizer_->source_ids(part, source_id));
            source_sentence.push_back(i);
        }
    }

    SearchOptions search = search_options(options, *model_);
    std::vector<std::vector<std::string>> parts(sentences.size());
    for (std::size_t first = 0; first < sources.size(); first += kSentencesPerBatch) {
        const std::size_t end = std::min(sources.size(), first + kSentencesPerBatch);
        const std::vector<std::vector<int32_t>> batch(sources.begin() + static_cast<std::ptrdiff_t>(first),
                                                      sources.begin() + static_cast<std::ptrdiff_t>(end));
        search.max_decoding_lengths.clear();
        for (const auto& source : batch)
            search.max_decoding_lengths.push_back(sentence_decoding_limit(source.size()));
        const std::vector<std::vector<int32_t>> prefixes(batch.size(), {target_id});
        const auto hypotheses = translate_batch(*model_, batch, prefixes, search);
        if (hypotheses.size() != batch.size()) throw Error("search lost a sentence");
        for (std::size_t k = 0; k < batch.size(); ++k)
            parts[source_sentence[first + k]].push_back(
                replace_invalid_utf8(tokenizer_->decode(hypotheses[k].at(0).ids)));
    }

    std::vector<std::string> translations;
    translations.reserve(parts.size());
    for (const auto& sentence_parts : parts)
        translations.push_back(text::join_sentence_parts(sentence_parts, target_language));
    return text::join_sentences(clean, sentences, translations, target_language);
}

void Translator::check_language(std::string_view code) const {
    tokenizer_->language_id(code);
}

}  // namespace nllb
