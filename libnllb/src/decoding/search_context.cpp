/*
 * Turns one group's raw logits into log-probabilities and, on request, each row's best tokens, and
 * holds the scoring rules a search needs. rows_log_probs spreads the rows over the kernel threads
 * and hands each row past its prefix to step_log_probs, which masks, applies the controls and
 * normalizes, in that order. If the controls read history, their set_row calls must come before
 * it.
 */
#include "decoding/search_context.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>

#include "kernels/kernels.h"
#include "kernels/thread_pool.h"

namespace nllb {

int max_decoding_length(const SearchContext& context, int64_t sentence) {
    const auto& limits = context.options.max_decoding_lengths;
    if (limits.empty()) return context.options.max_decoding_length;
    // A list shorter than the group's sentences makes at() throw std::out_of_range.
    return limits.at(static_cast<size_t>(sentence));
}

int longest_decoding_length(const SearchContext& context) {
    // Starting at 1 keeps the planned length positive even for a group with no sentences.
    int longest = 1;
    for (int64_t b = 0; b < context.sentences; ++b)
        longest = std::max(longest, max_decoding_length(context, b));
    return longest;
}

void step_log_probs(const SearchContext& context, const StepControls& controls, int64_t step,
                    int64_t row, float* logits, float* log_probs, const RowSelection& selection) {
    if (step < context.options.min_decoding_length)
        logits[context.end_id] = std::numeric_limits<float>::lowest();
    controls.apply(row, logits);
    // Each row owns count slots: with count 4, row 2 fills slots 8 to 11, so rows running side by
    // side never share one.
    const int64_t first = row * selection.count;
    kernels::log_softmax_top(logits, context.vocab_size, log_probs,
                             selection.bases ? selection.bases[row] : 0.0f, selection.count,
                             selection.scores + first, selection.tokens + first);
}

void rows_log_probs(const SearchContext& context, const StepControls& controls, int64_t step,
                    const std::vector<int64_t>& row_sentences, float* logits, float* log_probs,
                    const RowSelection& selection) {
    const int64_t vocab = context.vocab_size;
    auto one_row = [&](int64_t row) {
        const auto sentence = static_cast<size_t>(row_sentences[static_cast<size_t>(row)]);
        // With a one-token prefix, step 0 is skipped and step 1 is the first scored; a skipped
        // row's buffers stay as they were.
        if (step < static_cast<int64_t>(context.prefixes[sentence].size())) return;
        step_log_probs(context, controls, step, row, logits + row * vocab,
                       log_probs ? log_probs + row * vocab : nullptr, selection);
    };
    kernels::parallel_for(static_cast<int64_t>(row_sentences.size()), one_row);
}

StepControls step_controls(const SearchContext& context, int64_t max_rows) {
    return StepControls(context.options, context.unk_id, max_rows, longest_decoding_length(context));
}

float normalized_score(float score, size_t length, float length_penalty) {
    // Length 4 and penalty 1 turn a score of -2 into -0.5; penalty 0 divides by 1 and leaves the
    // sum.
    const double divisor = std::pow(static_cast<double>(length), static_cast<double>(length_penalty));
    return static_cast<float>(static_cast<double>(score) / divisor);
}

std::vector<int32_t> without_end_token(std::vector<int32_t> ids, int32_t end_id) {
    if (!ids.empty() && ids.back() == end_id) ids.pop_back();
    return ids;
}

}  // namespace nllb
