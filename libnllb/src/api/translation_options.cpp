#include "api/translation_options.h"

#include <cmath>
#include <string>

#include "error.h"

namespace nllb {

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

}  // namespace nllb
