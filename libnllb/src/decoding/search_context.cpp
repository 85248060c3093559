#include "decoding/search_context.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>

#include "kernels/kernels.h"

namespace nllb {

int max_decoding_length(const SearchContext& context, int64_t sentence) {
    const auto& limits = context.options.max_decoding_lengths;
    if (limits.empty()) return context.options.max_decoding_length;
    return limits.at(static_cast<size_t>(sentence));
}

int longest_decoding_length(const SearchContext& context) {
    int longest = 1;
    for (int64_t b = 0; b < context.encoded.sentences(); ++b)
        longest = std::max(longest, max_decoding_length(context, b));
    return longest;
}

void step_log_probs(const SearchContext& context, int64_t step, float* logits, float* log_probs) {
    if (step < context.options.min_decoding_length)
        logits[context.end_id] = std::numeric_limits<float>::lowest();
    kernels::log_softmax(logits, context.vocab_size, log_probs);
}

float normalized_score(float score, size_t length, float length_penalty) {
    const double divisor = std::pow(static_cast<double>(length), static_cast<double>(length_penalty));
    return static_cast<float>(static_cast<double>(score) / divisor);
}

std::vector<int32_t> without_end_token(std::vector<int32_t> ids, int32_t end_id) {
    if (!ids.empty() && ids.back() == end_id) ids.pop_back();
    return ids;
}

}  // namespace nllb
