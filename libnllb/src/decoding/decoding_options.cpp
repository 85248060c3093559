/*
 * Range checks for the decoding settings, made in sequence, so the first failure throws and later
 * options go unchecked. Nothing is clamped or altered. The hypothesis count comes last because its
 * upper bound is computed from a beam size already known to be in range.
 */
#include "decoding/decoding_options.h"

#include <cmath>
#include <sstream>
#include <string>

#include "error.h"

namespace nllb {

void validate(const DecodingOptions& options, float patience) {
    if (options.beam_size < 1 || options.beam_size > beam_size_limit) {
        throw Error("beam_size must be between 1 and " + std::to_string(beam_size_limit) +
                    ", not " + std::to_string(options.beam_size));
    }
    if (options.max_decoding_length < 1 || options.max_decoding_length > decoding_length_limit) {
        throw Error("max_decoding_length must be between 1 and " +
                    std::to_string(decoding_length_limit) + ", not " +
                    std::to_string(options.max_decoding_length));
    }
    // Zero and negative values pass; only NaN and the infinities are refused.
    if (!std::isfinite(options.length_penalty)) throw Error("length_penalty must be finite");
    // NaN <= 0 is false, so the finiteness test is what catches NaN.
    if (!std::isfinite(options.repetition_penalty) || options.repetition_penalty <= 0.0f) {
        // A stream keeps tiny values readable: std::to_string would print -1e-9 as -0.000000.
        std::ostringstream message;
        message << "repetition_penalty must be a finite number > 0, not "
                << options.repetition_penalty;
        throw Error(message.str());
    }
    if (options.no_repeat_ngram_size < 0) {
        throw Error("no_repeat_ngram_size must not be negative, not " +
                    std::to_string(options.no_repeat_ngram_size));
    }
    // Greedy search yields one hypothesis per source, so patience plays no part on this path.
    if (options.beam_size == 1) {
        if (options.num_hypotheses != 1) {
            throw Error("num_hypotheses must be 1 with greedy search (beam_size 1), not " +
                        std::to_string(options.num_hypotheses));
        }
        return;
    }
    // The beam keeps round(beam_size * patience) candidates per sentence
    // (docs/model-format.md, Beam search); the hypotheses come from them.
    const double candidates = std::round(static_cast<double>(options.beam_size) * patience);
    // Halves round away from zero: beam_size 5 with patience 0.5 gives 2.5, so up to 3 hypotheses.
    // With beam_size 4 and patience 0.1 the bound is 0 and every count is refused.
    if (options.num_hypotheses < 1 || options.num_hypotheses > candidates) {
        std::ostringstream message;
        message << "num_hypotheses must be between 1 and ";
        if (patience == 1.0f) {
            message << "beam_size " << options.beam_size;
        } else {
            message << candidates << " (beam_size " << options.beam_size << " with patience "
                    << patience << ")";
        }
        message << ", not " << options.num_hypotheses;
        throw Error(message.str());
    }
}

}  // namespace nllb
