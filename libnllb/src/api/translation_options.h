// Decoding settings of one translation call, as the facade accepts them.
#pragma once

#include "decoding/decoding_options.h"
#include "decoding/search.h"
#include "model/model.h"

namespace nllb {

// The shared decoding settings (decoding/decoding_options.h) and the facade's own.
struct TranslationOptions : DecodingOptions {
    int threads = 0;              // kernel threads one call may use; 0 = every core
    bool split_sentences = true;  // translate sentence by sentence, as one batch
};

// Throws nllb::Error when an option is out of range: the shared decoding
// settings by their validate, then threads.
void validate(const TranslationOptions& options);

// The search settings of options on model, every length capped by the model's
// position table. Throws nllb::Error for a model without one.
SearchOptions search_options(const TranslationOptions& options, const Model& model);

}  // namespace nllb
