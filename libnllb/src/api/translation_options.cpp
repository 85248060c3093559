#include "api/translation_options.h"

#include <algorithm>
#include <string>

#include "error.h"

namespace nllb {

void validate(const TranslationOptions& options) {
    validate(static_cast<const DecodingOptions&>(options));
    if (options.threads < 0) {
        throw Error("threads must not be negative, not " + std::to_string(options.threads));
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
    static_cast<DecodingOptions&>(search) = options;
    search.max_decoding_length =
        static_cast<int>(std::min<int64_t>(options.max_decoding_length, positions));
    search.max_input_length =
        static_cast<int>(std::min<int64_t>(search.max_input_length, positions));
    return search;
}

}  // namespace nllb
