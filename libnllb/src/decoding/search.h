// Greedy and beam search over a loaded model (translate_batch semantics of the
// reference engine, docs/model-format.md, Decoding).
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace nllb {

struct SearchOptions {
    int beam_size = 4;              // 1 = greedy
    int max_decoding_length = 256;  // counts the prefix and the end token
    int min_decoding_length = 1;
    float length_penalty = 1.0f;
    float patience = 1.0f;
    int max_input_length = 1024;    // longer sources are cut, keeping the final </s>
    // Per-source limits, one per source of the call (empty = max_decoding_length
    // for every source); each is also capped by max_decoding_length. Lets a
    // caller bound each sentence of a batch by its own length.
    std::vector<int> max_decoding_lengths;
};

struct Hypothesis {
    std::vector<int32_t> ids;  // starts with the target prefix; final </s> removed
    float score = 0.0f;        // sum of free log-probs (incl. </s>) / length^penalty
};

// Translates each source (token ids, e.g. [src_lang, pieces..., </s>]) with its
// target prefix (e.g. [tgt_lang]). Sentences are independent: a sentence's result
// is the same alone or in a batch.
std::vector<Hypothesis> translate_batch(const Model& model,
                                        const std::vector<std::vector<int32_t>>& sources,
                                        const std::vector<std::vector<int32_t>>& target_prefixes,
                                        const SearchOptions& options);

}  // namespace nllb
