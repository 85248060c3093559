// Beam search with the reference engine's candidate and end-token rules
// (docs/model-format.md, Beam search). A group's sentences are searched side by side; each keeps
// its own beams, and the decode holds their rows grouped by sentence.
//
// All memory of a search is set aside before the first step (token histories
// as fixed-width rows, candidate lists, finished hypotheses), so the decoding
// loop does not allocate.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "decoding/search_group.h"
#include "error.h"

namespace nllb {
namespace {

// The score given to beams that must never win (docs/model-format.md, Beam search,
// steps 1 and 3).
constexpr float dead_score = -1e10f;

// Finished hypotheses whose tokens are set aside up front; more are possible
// with a large patience and then grow the buffer.
constexpr size_t reserved_finished_tokens = size_t{1} << 20;

struct Candidate {
    float score = 0.0f;
    int64_t origin = 0;  // index of the beam it extends
    int32_t token = 0;
};

// Better first; ties go to the lower beam, then the lower token id.
bool ranks_before(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.origin != b.origin) return a.origin < b.origin;
    return a.token < b.token;
}

struct FinishedHypothesis {
    size_t first = 0;   // its tokens in finished_tokens_, end token included when generated
    size_t length = 0;
    float score = 0.0f;  // raw sum of log-probs
};

// A slice of a buffer as a vector.
template <typename T>
std::vector<T> slice(const std::vector<T>& values, size_t first, size_t length) {
    const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first);
    return std::vector<T>(begin, begin + static_cast<std::ptrdiff_t>(length));
}

class SentenceSearch {
public:
    SentenceSearch(const SearchContext& context, const std::vector<int32_t>& prefix, int max_length)
        : context_(context),
          prefix_(prefix),
          beam_size_(static_cast<size_t>(context.options.beam_size)),
          max_length_(max_length),
          aligning_(aligns(context.options)) {
        const double wanted = std::round(static_cast<double>(beam_size_) *
                                         static_cast<double>(context.options.patience));
        finished_wanted_ = static_cast<size_t>(std::clamp(wanted, 1.0, 1e6));

        const auto width = static_cast<size_t>(max_length_);
        tokens_.resize(beam_size_ * width);
        next_tokens_.resize(beam_size_ * width);
        scores_.assign(beam_size_, 0.0f);
        next_scores_.resize(beam_size_);
        candidates_.reserve(2 * beam_size_ + 1);
        origins_.reserve(beam_size_);
        // At most beam_size hypotheses finish per step, and the search stops
        // once finished_wanted_ have.
        const size_t finished_bound =
            std::min(finished_wanted_ + beam_size_, beam_size_ * width);
        finished_.reserve(finished_bound);
        finished_tokens_.reserve(std::min(finished_bound * width, reserved_finished_tokens));
        if (aligning_) {
            positions_.resize(beam_size_ * width);
            next_positions_.resize(beam_size_ * width);
            finished_positions_.reserve(finished_tokens_.capacity());
        }
    }

    bool done() const { return done_; }
    int64_t rows() const { return static_cast<int64_t>(live_); }
    int32_t last_token(int64_t beam) const {
        return tokens_[static_cast<size_t>(beam) * static_cast<size_t>(max_length_) + length_ - 1];
    }
    // Beam b's tokens so far, for the controls.
    const int32_t* history(int64_t beam) const {
        return tokens_.data() + static_cast<size_t>(beam) * static_cast<size_t>(max_length_);
    }
    int64_t length() const { return static_cast<int64_t>(length_); }
    // Beam b's cumulative score, which its log-probs are added to.
    float score(int64_t beam) const { return scores_[static_cast<size_t>(beam)]; }

    // Consumes this sentence's rows' best candidates for the given step
    // (`selected`, from rows_log_probs: 2 * beam size per row, of which the
    // first `kept` are filled; not read at prefix steps) and, unless the
    // search ends, appends to origins the decoder row each kept beam extends
    // (first_row + its beam). With replace_unknowns, alignments holds the
    // step's aligned source position of every decoder row.
    void advance(int64_t step, const RowSelection& selected, int64_t kept, int64_t first_row,
                 std::vector<int64_t>& origins, const SourceAlignment* alignments) {
        const size_t candidate_count = 2 * beam_size_;
        const int32_t end_id = context_.end_id;
        const auto prefix_length = static_cast<int64_t>(prefix_.size());
        const bool free_step = step >= prefix_length;

        candidates_.clear();
        if (!free_step) {
            // A forced prefix token: only beam 0 stays live, and the prefix
            // adds nothing to its score.
            for (size_t k = 0; k < candidate_count; ++k)
                candidates_.push_back({k == 0 ? 0.0f : dead_score, 0, prefix_[static_cast<size_t>(step)]});
        } else {
            select_candidates(selected, kept, first_row, candidate_count);
            if (step == prefix_length) {
                // On the first free step only the best candidate may end.
                for (size_t k = 1; k < candidates_.size(); ++k)
                    if (candidates_[k].token == end_id) candidates_[k] = {dead_score, candidates_[k].origin, 0};
            }
        }

        const bool last_step = step + 1 == max_length_;
        const auto width = static_cast<size_t>(max_length_);
        size_t kept_count = 0;
        origins_.clear();
        size_t spare = beam_size_;
        for (size_t k = 0; k < beam_size_ && k < candidates_.size(); ++k) {
            size_t used = k;
            const Candidate& candidate = candidates_[k];
            if ((free_step && candidate.token == end_id) || last_step) {
                finish(candidate, alignments, first_row);
                if (k == 0) top_finished_ = true;
                // Refill the beam from the spare candidates that do not end.
                for (size_t j = spare; j < candidates_.size(); ++j) {
                    if (candidates_[j].token != end_id) {
                        used = j;
                        spare = j + 1;
                        break;
                    }
                }
            }
            const Candidate& kept = candidates_[used];
            int32_t* row = next_tokens_.data() + kept_count * width;
            const int32_t* from = tokens_.data() + static_cast<size_t>(kept.origin) * width;
            std::copy(from, from + length_, row);
            row[length_] = kept.token;
            if (aligning_) {
                SourceAlignment* positions = next_positions_.data() + kept_count * width;
                const SourceAlignment* from_positions =
                    positions_.data() + static_cast<size_t>(kept.origin) * width;
                std::copy(from_positions, from_positions + length_, positions);
                positions[length_] = alignments[first_row + kept.origin];
            }
            next_scores_[kept_count] = kept.score;
            origins_.push_back(first_row + kept.origin);
            ++kept_count;
        }

        // Without a length penalty no later hypothesis can beat a finished
        // best beam, so the search ends once it and enough others finished;
        // otherwise once the candidates the patience asks for have.
        const bool enough = context_.options.length_penalty == 0.0f
                                ? top_finished_ && finished_.size() >= wanted_hypotheses()
                                : finished_.size() >= finished_wanted_;
        if (last_step || enough) {
            done_ = true;
            return;
        }
        tokens_.swap(next_tokens_);
        positions_.swap(next_positions_);
        scores_.swap(next_scores_);
        live_ = kept_count;
        ++length_;
        origins.insert(origins.end(), origins_.begin(), origins_.end());
    }

    // The best finished hypotheses by normalized score, best first (on equal
    // scores the one finished first), at most num_hypotheses of them.
    std::vector<Hypothesis> results() const {
        const float penalty = context_.options.length_penalty;
        if (finished_.empty()) {
            // Only reachable when the search stopped without finishing (the step
            // limit always finishes every beam); keep the best live beam.
            Hypothesis best{without_end_token(slice(tokens_, 0, length_), context_.end_id),
                            normalized_score(scores_.front(), length_, penalty), {}};
            if (aligning_) best.alignment = slice(positions_, 0, best.ids.size());
            return {std::move(best)};
        }
        std::vector<std::pair<float, size_t>> ranked;
        for (size_t i = 0; i < finished_.size(); ++i)
            ranked.emplace_back(normalized_score(finished_[i].score, finished_[i].length, penalty), i);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        ranked.resize(std::min(ranked.size(), wanted_hypotheses()));
        std::vector<Hypothesis> hypotheses;
        for (const auto& [score, index] : ranked) {
            const FinishedHypothesis& finished = finished_[index];
            Hypothesis hypothesis{without_end_token(slice(finished_tokens_, finished.first, finished.length),
                                                    context_.end_id),
                                  score, {}};
            if (aligning_)
                hypothesis.alignment =
                    slice(finished_positions_, finished.first, hypothesis.ids.size());
            hypotheses.push_back(std::move(hypothesis));
        }
        return hypotheses;
    }

private:
    size_t wanted_hypotheses() const { return static_cast<size_t>(context_.options.num_hypotheses); }

    // Stores the candidate's tokens (its beam's and its own) as finished, with
    // their aligned source positions when they are kept.
    void finish(const Candidate& candidate, const SourceAlignment* alignments, int64_t first_row) {
        const size_t offset = static_cast<size_t>(candidate.origin) * static_cast<size_t>(max_length_);
        const int32_t* from = tokens_.data() + offset;
        const size_t first = finished_tokens_.size();
        finished_tokens_.insert(finished_tokens_.end(), from, from + length_);
        finished_tokens_.push_back(candidate.token);
        finished_.push_back({first, length_ + 1, candidate.score});
        if (aligning_) {
            const SourceAlignment* positions = positions_.data() + offset;
            finished_positions_.insert(finished_positions_.end(), positions, positions + length_);
            finished_positions_.push_back(alignments[first_row + candidate.origin]);
        }
    }

    // The best `count` (beam, token) pairs by cumulative log-prob over all
    // beams, best first, into candidates_. Each beam's row already gave its
    // own best `count` pairs, ranked the same way, and the best of all pairs
    // are among them: merging the rows' lists in beam order, by the rule a
    // scan of every row would follow, gives the same list.
    void select_candidates(const RowSelection& selected, int64_t kept, int64_t first_row,
                           size_t count) {
        for (size_t beam = 0; beam < live_; ++beam) {
            const int64_t first = (first_row + static_cast<int64_t>(beam)) * selected.count;
            const auto origin = static_cast<int64_t>(beam);
            for (int64_t k = 0; k < kept; ++k) {
                const float score = selected.scores[first + k];
                // Beams come in increasing order, and so do a row's tokens of
                // equal score, so a later pair with an equal score ranks after
                // every listed one.
                if (candidates_.size() == count && !(score > candidates_.back().score)) continue;
                const Candidate candidate{score, origin,
                                          static_cast<int32_t>(selected.tokens[first + k])};
                candidates_.insert(std::upper_bound(candidates_.begin(), candidates_.end(),
                                                    candidate, ranks_before),
                                   candidate);
                if (candidates_.size() > count) candidates_.pop_back();
            }
        }
    }

    const SearchContext& context_;
    const std::vector<int32_t>& prefix_;
    size_t beam_size_ = 1;
    int max_length_ = 1;  // this sentence's step limit
    size_t finished_wanted_ = 1;
    // Live beams: beam k's tokens are tokens_[k * max_length_ ...][0, length_).
    // The start state is one empty beam.
    size_t live_ = 1;
    size_t length_ = 0;
    std::vector<int32_t> tokens_;
    std::vector<float> scores_;
    // The beams being built by a step, swapped in at its end.
    std::vector<int32_t> next_tokens_;
    std::vector<float> next_scores_;
    std::vector<Candidate> candidates_;
    std::vector<int64_t> origins_;
    std::vector<FinishedHypothesis> finished_;
    std::vector<int32_t> finished_tokens_;
    // With replace_unknowns: the aligned source position of every token of
    // tokens_, next_tokens_ and finished_tokens_, at the same places.
    bool aligning_ = false;
    std::vector<SourceAlignment> positions_;
    std::vector<SourceAlignment> next_positions_;
    std::vector<SourceAlignment> finished_positions_;
    bool top_finished_ = false;  // the best beam of some step has finished
    bool done_ = false;
};

class BeamGroup : public SearchGroup {
public:
    explicit BeamGroup(SearchContext context)
        : SearchGroup(std::move(context)),
          controls_(step_controls(context_, context_.sentences * context_.options.beam_size)) {
        const int64_t sentences = context_.sentences;
        const int64_t max_rows = sentences * context_.options.beam_size;
        searches_.reserve(static_cast<size_t>(sentences));
        for (int64_t b = 0; b < sentences; ++b)
            searches_.emplace_back(context_, context_.prefixes[static_cast<size_t>(b)],
                                   max_decoding_length(context_, b));
        row_sentences_.reserve(static_cast<size_t>(max_rows));
        // Each row's 2 * beam size best candidates, picked as its log-probs
        // are written, and the beam scores they are added to.
        const int64_t candidate_count = 2 * static_cast<int64_t>(context_.options.beam_size);
        kept_ = std::min(candidate_count, context_.vocab_size);
        bases_.resize(static_cast<size_t>(max_rows));
        candidate_scores_.resize(static_cast<size_t>(max_rows * candidate_count));
        candidate_tokens_.resize(candidate_scores_.size());
        selection_ = {.count = candidate_count,
                      .bases = bases_.data(),
                      .scores = candidate_scores_.data(),
                      .tokens = candidate_tokens_.data()};
    }

    int64_t rows() const override {
        int64_t rows = 0;
        for (const SentenceSearch& search : searches_)
            if (!search.done()) rows += search.rows();
        return rows;
    }

    void row_sentences(std::vector<int64_t>& sentences) const override {
        for (size_t b = 0; b < searches_.size(); ++b)
            if (!searches_[b].done()) sentences.insert(sentences.end(), static_cast<size_t>(searches_[b].rows()),
                                                       static_cast<int64_t>(b));
    }

    void append_inputs(std::vector<int32_t>& inputs) const override {
        for (const SentenceSearch& search : searches_) {
            if (search.done()) continue;
            for (int64_t beam = 0; beam < search.rows(); ++beam)
                inputs.push_back(step_ == 0 ? context_.start_id : search.last_token(beam));
        }
    }

    void advance(float* logits, const SourceAlignment* alignments, int64_t first_row,
                 std::vector<int64_t>& origins) override {
        const int64_t step = step_++;
        // Rows are grouped by sentence in the order of searches_; a sentence
        // that is done has no rows left, so its beams are not recomputed.
        row_sentences_.clear();
        row_sentences(row_sentences_);
        int64_t row = 0;
        for (const SentenceSearch& search : searches_) {
            if (search.done()) continue;
            for (int64_t beam = 0; beam < search.rows(); ++beam, ++row) {
                bases_[static_cast<size_t>(row)] = search.score(beam);
                if (controls_.read_history()) controls_.set_row(row, search.history(beam), search.length());
            }
        }
        rows_log_probs(context_, controls_, step, row_sentences_, logits, nullptr, selection_);

        const size_t first_origin = origins.size();
        int64_t first = 0;
        for (SentenceSearch& search : searches_) {
            if (search.done()) continue;
            const int64_t rows = search.rows();
            search.advance(step, selection_, kept_, first, origins, alignments);
            first += rows;
        }
        // The searches count rows from the group's first.
        for (size_t k = first_origin; k < origins.size(); ++k) origins[k] += first_row;
    }

    std::vector<std::vector<Hypothesis>> results() override {
        std::vector<std::vector<Hypothesis>> results;
        for (const SentenceSearch& search : searches_) results.push_back(search.results());
        return results;
    }

private:
    std::vector<SentenceSearch> searches_;
    StepControls controls_;
    std::vector<int64_t> row_sentences_;
    int64_t kept_ = 0;
    std::vector<float> bases_;
    std::vector<float> candidate_scores_;
    std::vector<int64_t> candidate_tokens_;
    RowSelection selection_;
};

}  // namespace

std::unique_ptr<SearchGroup> make_beam_group(SearchContext context) {
    return std::make_unique<BeamGroup>(std::move(context));
}

}  // namespace nllb
