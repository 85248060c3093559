#include "api/translation_options.h"

#include <algorithm>
#include <cmath>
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
        throw Error("beam size must be between 1 and " + std::to_string(kMaxBeamSize));
    }
    if (options.max_decoding_length < 1 || options.max_decoding_length > kMaxDecodingLength) {
        throw Error("maximum decoding length must be between 1 and " +
                    std::to_string(kMaxDecodingLength));
    }
    if (!std::isfinite(options.length_penalty)) throw Error("length penalty must be finite");
    if (options.threads < 0) throw Error("thread count must not be negative");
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
    return search;
}

}  // namespace nllb
