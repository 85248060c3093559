// Greedy decoding (beam size 1): the most probable token at every free step.
#include <cstddef>
#include <vector>

#include "decoding/search_group.h"

namespace nllb {
namespace {

class GreedyGroup : public SearchGroup {
public:
    explicit GreedyGroup(SearchContext context)
        : SearchGroup(std::move(context)),
          controls_(step_controls(context_, context_.sentences)),
          aligning_(aligns(context_.options)) {
        const int64_t sentences = context_.sentences;
        // Everything the steps write is sized here: the steps allocate nothing.
        outputs_.resize(static_cast<size_t>(sentences));
        for (int64_t b = 0; b < sentences; ++b)
            outputs_[static_cast<size_t>(b)].reserve(static_cast<size_t>(max_decoding_length(context_, b)));
        scores_.assign(static_cast<size_t>(sentences), 0.0f);
        for (int64_t b = 0; b < sentences; ++b) live_.push_back(b);
        next_live_.reserve(static_cast<size_t>(sentences));
        best_scores_.resize(static_cast<size_t>(sentences));
        best_tokens_.resize(static_cast<size_t>(sentences));
        if (aligning_) {
            alignments_.resize(static_cast<size_t>(sentences));
            for (int64_t b = 0; b < sentences; ++b)
                alignments_[static_cast<size_t>(b)].reserve(
                    static_cast<size_t>(max_decoding_length(context_, b)));
        }
    }

    int64_t rows() const override { return static_cast<int64_t>(live_.size()); }

    void row_sentences(std::vector<int64_t>& sentences) const override {
        sentences.insert(sentences.end(), live_.begin(), live_.end());
    }

    void append_inputs(std::vector<int32_t>& inputs) const override {
        for (int64_t b : live_) {
            const auto& output = outputs_[static_cast<size_t>(b)];
            inputs.push_back(output.empty() ? context_.start_id : output.back());
        }
    }

    void advance(float* logits, const SourceAlignment* alignments, int64_t first_row,
                 std::vector<int64_t>& origins) override {
        const int64_t step = step_++;
        if (controls_.read_history()) {
            for (int64_t r = 0; r < rows(); ++r) {
                const auto& output = outputs_[static_cast<size_t>(live_[static_cast<size_t>(r)])];
                controls_.set_row(r, output.data(), static_cast<int64_t>(output.size()));
            }
        }
        // Each row's most probable token, the first on a tie, picked as its
        // log-probabilities are written; only it and its log-probability are
        // read, so the row of log-probabilities itself is never written.
        const RowSelection best{
            .count = 1, .bases = nullptr, .scores = best_scores_.data(), .tokens = best_tokens_.data()};
        rows_log_probs(context_, controls_, step, live_, logits, nullptr, best);

        // Rows whose sentence ended leave the decode, so later steps do not
        // compute them.
        next_live_.clear();
        for (int64_t r = 0; r < rows(); ++r) {
            const auto b = static_cast<size_t>(live_[static_cast<size_t>(r)]);
            const std::vector<int32_t>& prefix = context_.prefixes[b];
            const bool forced = step < static_cast<int64_t>(prefix.size());
            int32_t token = 0;
            if (forced) {
                // Prefix tokens are imposed and add nothing to the score.
                token = prefix[static_cast<size_t>(step)];
            } else {
                token = static_cast<int32_t>(best_tokens_[static_cast<size_t>(r)]);
                scores_[b] += best_scores_[static_cast<size_t>(r)];
            }
            outputs_[b].push_back(token);
            if (aligning_) alignments_[b].push_back(alignments[r]);
            const bool ended = !forced && token == context_.end_id;
            if (!ended && step + 1 < max_decoding_length(context_, static_cast<int64_t>(b))) {
                next_live_.push_back(static_cast<int64_t>(b));
                origins.push_back(first_row + r);
            }
        }
        live_.swap(next_live_);
    }

    std::vector<std::vector<Hypothesis>> results() override {
        std::vector<std::vector<Hypothesis>> results;
        for (int64_t b = 0; b < context_.sentences; ++b) {
            auto& output = outputs_[static_cast<size_t>(b)];
            const float score = normalized_score(scores_[static_cast<size_t>(b)], output.size(),
                                                 context_.options.length_penalty);
            Hypothesis hypothesis{without_end_token(std::move(output), context_.end_id), score, {}};
            if (aligning_) {
                hypothesis.alignment = std::move(alignments_[static_cast<size_t>(b)]);
                hypothesis.alignment.resize(hypothesis.ids.size());
            }
            results.push_back({std::move(hypothesis)});
        }
        return results;
    }

private:
    StepControls controls_;
    bool aligning_ = false;
    std::vector<std::vector<int32_t>> outputs_;
    std::vector<float> scores_;
    // The sentences still decoding, one row each, in sentence order.
    std::vector<int64_t> live_;
    std::vector<int64_t> next_live_;
    std::vector<float> best_scores_;
    std::vector<int64_t> best_tokens_;
    // With alignment: each sentence's aligned source positions so far.
    std::vector<std::vector<SourceAlignment>> alignments_;
};

}  // namespace

std::unique_ptr<SearchGroup> make_greedy_group(SearchContext context) {
    return std::make_unique<GreedyGroup>(std::move(context));
}

}  // namespace nllb
