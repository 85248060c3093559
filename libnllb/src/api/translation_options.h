// Decoding settings of one translation call, as the facade accepts them.
#pragma once

#include "decoding/search.h"
#include "model/model.h"

namespace nllb {

struct TranslationOptions {
    int beam_size = 4;              // 1 = greedy search
    int max_decoding_length = 256;  // output tokens, counting the language and end tokens
    float length_penalty = 1.0f;
    int threads = 0;                // kernel threads one call may use; 0 = every core
    bool split_sentences = true;    // translate sentence by sentence, as one batch
    // Decoding controls (decoding/search.h, SearchOptions).
    float repetition_penalty = 1.0f;  // 1 = off
    int no_repeat_ngram_size = 0;     // 0 = off
    bool disable_unk = false;
    bool replace_unknowns = false;
    int num_hypotheses = 1;  // alternatives kept, best first
};

// Upper bounds that keep a caller's mistake from turning into an enormous
// allocation; real use stays far below them.
inline constexpr int kMaxBeamSize = 64;
inline constexpr int kMaxDecodingLength = 4096;

// Throws nllb::Error when an option is out of range.
void validate(const TranslationOptions& options);

// The search settings of options on model, every length capped by the model's
// position table. Throws nllb::Error for a model without one.
SearchOptions search_options(const TranslationOptions& options, const Model& model);

}  // namespace nllb
