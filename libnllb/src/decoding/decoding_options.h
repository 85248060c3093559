// The decoding settings every entry point shares, with their one set of
// defaults and limits: the C ABI (api/c_options.h), the translator's options
// (api/translation_options.h) and the search (decoding/search.h) build on
// DecodingOptions and check it with the one validate below, so that no entry
// point accepts what another refuses.
#pragma once

namespace nllb {

// Upper bounds that keep a caller's mistake from turning into an enormous
// allocation (the beams' caches and candidate lists, the decoder's caches);
// real use stays far below them. The public header documents both ranges.
inline constexpr int beam_size_limit = 64;
inline constexpr int decoding_length_limit = 4096;
// Maximum source length of the reference's translate_batch (docs/model-format.md,
// Decoding); longer sources are cut, keeping the final </s>.
inline constexpr int input_length_limit = 1024;

struct DecodingOptions {
    int beam_size = 4;              // 1 = greedy search; 1..beam_size_limit
    int max_decoding_length = 256;  // output tokens, counting the target prefix and the end
                                    // token; 1..decoding_length_limit
    float length_penalty = 1.0f;    // finite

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
    // Each hypothesis also says which source piece every target token was
    // aligned to (the alignment attention's arg-max over the source's pieces).
    // Changes no translation.
    bool return_alignment = false;

    // Finished hypotheses returned per source, best first: 1 with greedy
    // search, at most round(beam_size * patience) with beam search.
    int num_hypotheses = 1;
};

// Throws nllb::Error naming the first option out of range. patience is the
// search's (finite and positive, checked by its owner): it sets how many
// candidates a beam keeps and so how many hypotheses may be asked for; callers
// without one have the reference's 1.
void validate(const DecodingOptions& options, float patience = 1.0f);

// Whether the search has to follow the alignment attention at every step.
inline bool aligns(const DecodingOptions& options) {
    return options.replace_unknowns || options.return_alignment;
}

}  // namespace nllb
