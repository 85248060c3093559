#include "api/translation_options.h"

#include <cmath>
#include <string>

#include "error.h"

namespace nllb {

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
        throw Error("repetition_penalty must be a finite number > 0, not " +
                    std::to_string(options.repetition_penalty));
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

}  // namespace nllb
