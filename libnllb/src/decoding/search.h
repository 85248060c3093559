// Greedy and beam search over a loaded model (translate_batch semantics of the
// reference engine, docs/model-format.md, Decoding).
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/decoding_options.h"
#include "layers/decoder.h"
#include "model/model.h"

namespace nllb {

// The shared settings (decoding/decoding_options.h) and the search's own.
struct SearchOptions : DecodingOptions {
    int min_decoding_length = 1;
    float patience = 1.0f;
    int max_input_length = input_length_limit;  // longer sources are cut, keeping the final </s>
    // Per-source limits, one per source of the call (empty = max_decoding_length
    // for every source); each is also capped by max_decoding_length. Lets a
    // caller bound each sentence of a batch by its own length.
    std::vector<int> max_decoding_lengths;
};

struct Hypothesis {
    std::vector<int32_t> ids;  // starts with the target prefix; final </s> removed
    float score = 0.0f;        // sum of free log-probs (incl. </s>) / length^penalty
    // With replace_unknowns or return_alignment only: per entry of ids, where
    // the alignment attention went when the token was produced. With
    // replace_unknowns an unknown token was replaced by the source id at its
    // position (still the unknown id where the source token was unknown too).
    std::vector<SourceAlignment> alignment;
};

// Translates each source (token ids, e.g. [src_lang, pieces..., </s>]) with its
// target prefix (e.g. [tgt_lang]) into its options.num_hypotheses best
// hypotheses, best first (fewer when fewer finish; one for a source with no
// content). Sentences are independent: a sentence's result is the same alone
// or in a batch.
std::vector<std::vector<Hypothesis>> translate_batch(const Model& model,
                                        const std::vector<std::vector<int32_t>>& sources,
                                        const std::vector<std::vector<int32_t>>& target_prefixes,
                                        const SearchOptions& options);

}  // namespace nllb
