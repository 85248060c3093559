// One loaded model with its tokenizer: text in, translated text out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/shared_decode.h"
#include "api/span_translation.h"
#include "api/translation_options.h"
#include "model/model.h"
#include "tokenizer/tokenizer.h"

namespace nllb {

// More sentence parts than this in one text are refused by translate(), so
// that an enormous text cannot hold a call for hours. The text is refused as a
// whole: leaving its end untranslated would pass a wrong result off as a
// translation. Callers with texts of any length use translate_spans, which
// reports progress.
inline constexpr std::size_t max_sentence_parts = 1024;

// One translation of a whole text among its alternatives.

class Translator {
public:
    // Loads the model directory and the SentencePiece model file. Throws nllb::Error.
    Translator(const std::filesystem::path& model_dir, const std::filesystem::path& spm_model_file);

    // Translates text (UTF-8; invalid bytes are read as U+FFFD) between two
    // language codes such as "eng_Latn". Text without any piece (empty or
    // blank) gives "" without running the model. With options.split_sentences
    // the sentences of the text are translated in shared batches and joined in the
    // text's layout (text/sentence_joiner.h); otherwise the text is one sequence. Throws nllb::Error for unknown
    // language codes, invalid options and, with split_sentences, a text of more
    // sentence parts than one call translates.
    std::string translate(std::string_view text, std::string_view source_language,
                          std::string_view target_language,
                          const TranslationOptions& options = {}) const;

    // translate's alternatives, best first: up to options.num_hypotheses. With
    // split_sentences, alternative i joins each sentence's i-th hypothesis (its
    // best where it has fewer) and its score sums theirs. A text without any
    // piece gives one empty alternative with score 0.
    std::vector<Alternative> translate_alternatives(std::string_view text, std::string_view source_language,
                                                    std::string_view target_language,
                                                    const TranslationOptions& options = {}) const;

    // Sentence mode over several texts of any length (api/span_translation.h):
    // each sentence's translations with its place in the text, for callers
    // that lay them out themselves. options.split_sentences is not read.
    // Throws nllb::Error for unknown language codes, invalid options and a
    // text of more than max_parts sentence parts.
    std::vector<TextTranslation> translate_spans(
        const std::vector<TextRequest>& requests, const TranslationOptions& options,
        const SpanBatchDone& batch_done = {},
        std::size_t max_parts = std::numeric_limits<std::size_t>::max()) const;

    // A decode that many callers' texts share (api/shared_decode.h); it uses
    // this translator, which must outlive it.
    std::unique_ptr<SharedDecode> shared_decode(SharedDecodeLimits limits = {}) const;

    // Throws nllb::Error when the model has no such language code.
    void check_language(std::string_view code) const;
    // The same, with a message that names the code's role ("source",
    // "target") and tells a language of NLLB-200 this model lacks from a
    // code that is none: target language "fin_Latn" (Finnish) is not in
    // this model; unknown target language "xx_Latn".
    void check_language(std::string_view code, std::string_view role) const;
    // Both codes, the source first, as check_language(code, role).
    void check_languages(std::string_view source_language, std::string_view target_language) const;

private:
    std::vector<Alternative> translate_whole(std::string_view text, int32_t source_id, int32_t target_id,
                                             const TranslationOptions& options) const;

    std::unique_ptr<Model> model_;
    std::unique_ptr<Tokenizer> tokenizer_;  // refers to model_'s vocabulary
};

}  // namespace nllb
