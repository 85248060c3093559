#include "api/translator.h"

#include <algorithm>

#include "decoding/search.h"
#include "error.h"
#include "tokenizer/utf8.h"

namespace nllb {
namespace {

// Maximum source length of the reference's translate_batch (format note,
// section 9); longer sources are cut by the search, keeping the final </s>.
constexpr int kMaxInputLength = 1024;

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
    // Language codes are checked before the blank-text shortcut so that a bad
    // code is reported the same way for every text.
    const int32_t source_id = tokenizer_->language_id(source_language);
    const int32_t target_id = tokenizer_->language_id(target_language);

    const auto pieces = tokenizer_->encode_pieces(text);
    if (pieces.empty()) return {};

    const auto hypotheses = translate_batch(*model_, {tokenizer_->source_ids(pieces, source_id)},
                                            {{target_id}}, search_options(options, *model_));
    if (hypotheses.size() != 1) throw Error("search returned no hypothesis");
    // Vocabulary strings come from the model files; cleaning the result keeps
    // the promise of valid UTF-8 output even for a damaged vocabulary.
    return replace_invalid_utf8(tokenizer_->decode(hypotheses.front().ids));
}

void Translator::check_language(std::string_view code) const {
    tokenizer_->language_id(code);
}

}  // namespace nllb
