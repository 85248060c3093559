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

    // Finished hypotheses returned per source, best first: 1 with greedy
    // search, at most round(beam_size * patience) with beam search.
    int num_hypotheses = 1;
    // Controls that edit each step's logits before the log-softmax, in this
    // order; a disabled token's logit becomes the lowest finite float, and
    // the scores are the log-probabilities after the edits.
    // Repetition penalty, 1 = off; must be positive: the logit x of each token
    // of the hypothesis so far (target prefix included) becomes x / penalty
    // when x >= 0, x * penalty otherwise, once however often the token occurs.
    float repetition_penalty = 1.0f;
    // 0 = off. With n > 0: wherever the hypothesis's last n - 1 tokens occurred
    // earlier in it, the token that followed them there is disabled.
    int no_repeat_ngram_size = 0;
    bool disable_unk = false;  // the unknown token is disabled at every step
    // After decoding, each unknown token of a result becomes the source token
    // that had the most alignment attention at its step.
    bool replace_unknowns = false;
};

struct Hypothesis {
    std::vector<int32_t> ids;  // starts with the target prefix; final </s> removed
    float score = 0.0f;        // sum of free log-probs (incl. </s>) / length^penalty
    // With replace_unknowns only: per entry of ids, the source position that
    // had the most alignment attention when the token was produced. An
    // unknown token was replaced by the source id there (still the unknown
    // id where the source token was unknown too).
    std::vector<int32_t> source_positions;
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
