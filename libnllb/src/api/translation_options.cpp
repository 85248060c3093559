#include "api/translation_options.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "error.h"

namespace nllb {
namespace {

// Maximum source length of the reference's translate_batch (docs/model-format.md,
// Decoding); longer sources are cut by the search, keeping the final </s>.
constexpr int kMaxInputLength = 1024;

}  // namespace

void validate(const TranslationOptions& options) {
    if (options.beam_size < 1 || options.beam_size > kMaxBeamSize) {
        throw Error("beam_size must be between 1 and " + std::to_string(kMaxBeamSize) + ", not " +
                    std::to_string(options.beam_size));
    }
    if (options.max_decoding_length < 1 || options.max_decoding_length > kMaxDecodingLength) {
        throw Error("max_decoding_length must be between 1 and " + std::to_string(kMaxDecodingLength) +
                    ", not " + std::to_string(options.max_decoding_length));
    }
    if (!std::isfinite(options.length_penalty)) throw Error("length_penalty must be finite");
    if (options.threads < 0) throw Error("threads must not be negative, not " + std::to_string(options.threads));
    if (!std::isfinite(options.repetition_penalty) || options.repetition_penalty <= 0.0f) {
        std::ostringstream message;
        message << "repetition_penalty must be a finite number > 0, not " << options.repetition_penalty;
        throw Error(message.str());
    }
    if (options.no_repeat_ngram_size < 0) {
        throw Error("no_repeat_ngram_size must not be negative, not " +
                    std::to_string(options.no_repeat_ngram_size));
    }
    if (options.beam_size == 1 && options.num_hypotheses != 1) {
        throw Error("num_hypotheses must be 1 with greedy search (beam_size 1), not " +
                    std::to_string(options.num_hypotheses));
    }
    if (options.num_hypotheses < 1 || options.num_hypotheses > options.beam_size) {
        throw Error("num_hypotheses must be between 1 and beam_size " + std::to_string(options.beam_size) +
                    ", not " + std::to_string(options.num_hypotheses));
    }
}

SearchOptions search_options(const TranslationOptions& options, const Model& model) {
    // Encoder token t and decoder step s read row t / s of the position tables,
    // and rows past the table do not exist (docs/model-format.md, Embeddings
    // and positions): cap both lengths at the table size instead of failing on
    // long inputs.
    const int64_t positions = model.weights().config.max_positions;
    if (positions < 1) throw Error("model has no position table");

    SearchOptions search;
    search.beam_size = options.beam_size;
    search.max_decoding_length =
        static_cast<int>(std::min<int64_t>(options.max_decoding_length, positions));
    search.length_penalty = options.length_penalty;
    search.max_input_length = static_cast<int>(std::min<int64_t>(kMaxInputLength, positions));
    search.num_hypotheses = options.num_hypotheses;
    search.repetition_penalty = options.repetition_penalty;
    search.no_repeat_ngram_size = options.no_repeat_ngram_size;
    search.disable_unk = options.disable_unk;
    search.replace_unknowns = options.replace_unknowns;
    return search;
}

}  // namespace nllb
