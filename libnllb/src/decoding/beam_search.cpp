// Beam search with the reference engine's candidate and end-token rules
// (format note 9). Sentences are searched side by side; each keeps its own
// beams, and the decoder state holds their rows grouped by sentence.
#include <cstddef>
#include <algorithm>
#include <cmath>
#include <vector>

#include "decoding/search_context.h"
#include "error.h"

namespace nllb {
namespace {

// The score given to beams that must never win (note 9, rules 1 and 3).
constexpr float dead_score = -1e10f;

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

struct Beam {
    std::vector<int32_t> tokens;
    float score = 0.0f;
};

struct FinishedHypothesis {
    std::vector<int32_t> tokens;  // end token included when generated
    float score = 0.0f;           // raw sum of log-probs
};

class SentenceSearch {
public:
    SentenceSearch(const SearchContext& context, const std::vector<int32_t>& prefix,
                   int max_length)
        : context_(context), prefix_(prefix), max_length_(max_length), beams_(1) {
        const int beam_size = context.options.beam_size;
        const double wanted = std::round(beam_size * static_cast<double>(context.options.patience));
        finished_wanted_ = static_cast<size_t>(std::clamp(wanted, 1.0, 1e6));
    }

    bool done() const { return done_; }
    int64_t rows() const { return static_cast<int64_t>(beams_.size()); }
    int32_t last_token(int64_t beam) const { return beams_[static_cast<size_t>(beam)].tokens.back(); }

    // Consumes this sentence's logits rows ([rows(), vocab], modified in place)
    // for the given step and returns, for each beam kept, the beam it extends.
    std::vector<int64_t> advance(int64_t step, float* logits) {
        const int beam_size = context_.options.beam_size;
        const auto candidate_count = static_cast<size_t>(2 * beam_size);
        const int32_t end_id = context_.end_id;
        const auto prefix_length = static_cast<int64_t>(prefix_.size());
        const bool free_step = step >= prefix_length;

        std::vector<Candidate> candidates;
        if (!free_step) {
            // A forced prefix token: only beam 0 stays live, and the prefix
            // adds nothing to its score.
            for (size_t k = 0; k < candidate_count; ++k)
                candidates.push_back({k == 0 ? 0.0f : dead_score, 0, prefix_[static_cast<size_t>(step)]});
        } else {
            candidates = best_candidates(step, logits, candidate_count);
            if (step == prefix_length) {
                // On the first free step only the best candidate may end.
                for (size_t k = 1; k < candidates.size(); ++k)
                    if (candidates[k].token == end_id) candidates[k] = {dead_score, candidates[k].origin, 0};
            }
        }

        const bool last_step = step + 1 == max_length_;
        std::vector<Beam> next;
        std::vector<int64_t> origins;
        size_t spare = static_cast<size_t>(beam_size);
        bool best_finished = false;
        for (size_t k = 0; k < static_cast<size_t>(beam_size) && k < candidates.size(); ++k) {
            size_t used = k;
            const Candidate& candidate = candidates[k];
            if ((free_step && candidate.token == end_id) || last_step) {
                finished_.push_back({extended(candidate), candidate.score});
                if (k == 0) best_finished = true;
                // Refill the beam from the spare candidates that do not end.
                for (size_t j = spare; j < candidates.size(); ++j) {
                    if (candidates[j].token != end_id) {
                        used = j;
                        spare = j + 1;
                        break;
                    }
                }
            }
            const Candidate& kept = candidates[used];
            next.push_back({extended(kept), kept.score});
            origins.push_back(kept.origin);
        }

        const bool stop_on_best = context_.options.length_penalty == 0.0f && best_finished;
        if (last_step || finished_.size() >= finished_wanted_ || stop_on_best) {
            done_ = true;
            return {};
        }
        beams_ = std::move(next);
        return origins;
    }

    Hypothesis result() const {
        const float penalty = context_.options.length_penalty;
        if (finished_.empty()) {
            // Only reachable when the search stopped without finishing (the step
            // limit always finishes every beam); keep the best live beam.
            const Beam& best = beams_.front();
            return {without_end_token(best.tokens, context_.end_id),
                    normalized_score(best.score, best.tokens.size(), penalty)};
        }
        size_t best = 0;
        float best_score = 0.0f;
        for (size_t i = 0; i < finished_.size(); ++i) {
            const float score = normalized_score(finished_[i].score, finished_[i].tokens.size(), penalty);
            if (i == 0 || score > best_score) {
                best = i;
                best_score = score;
            }
        }
        return {without_end_token(finished_[best].tokens, context_.end_id), best_score};
    }

private:
    std::vector<int32_t> extended(const Candidate& candidate) const {
        std::vector<int32_t> tokens = beams_[static_cast<size_t>(candidate.origin)].tokens;
        tokens.push_back(candidate.token);
        return tokens;
    }

    // The best `count` (beam, token) pairs by cumulative log-prob over all beams.
    std::vector<Candidate> best_candidates(int64_t step, float* logits, size_t count) const {
        const int64_t vocab = context_.vocab_size;
        std::vector<float> log_probs(static_cast<size_t>(vocab));
        std::vector<Candidate> best;
        best.reserve(count + 1);
        for (int64_t beam = 0; beam < rows(); ++beam) {
            step_log_probs(context_, step, logits + beam * vocab, log_probs.data());
            const float base = beams_[static_cast<size_t>(beam)].score;
            for (int64_t token = 0; token < vocab; ++token) {
                const Candidate candidate{log_probs[static_cast<size_t>(token)] + base, beam,
                                          static_cast<int32_t>(token)};
                if (best.size() == count && !ranks_before(candidate, best.back())) continue;
                best.insert(std::upper_bound(best.begin(), best.end(), candidate, ranks_before),
                            candidate);
                if (best.size() > count) best.pop_back();
            }
        }
        return best;
    }

    const SearchContext& context_;
    const std::vector<int32_t>& prefix_;
    int max_length_ = 1;  // this sentence's step limit
    size_t finished_wanted_ = 1;
    std::vector<Beam> beams_;  // the start state is one empty beam
    std::vector<FinishedHypothesis> finished_;
    bool done_ = false;
};

}  // namespace

std::vector<Hypothesis> beam_search(const SearchContext& context) {
    const int64_t sentences = context.encoded.sentences();
    const int64_t vocab = context.vocab_size;

    std::vector<SentenceSearch> searches;
    std::vector<int64_t> row_sentences;
    for (int64_t b = 0; b < sentences; ++b) {
        searches.emplace_back(context, context.prefixes[static_cast<size_t>(b)],
                              max_decoding_length(context, b));
        row_sentences.push_back(b);
    }
    DecoderState state = context.decoder.start(context.encoded, row_sentences);
    std::vector<int32_t> inputs(static_cast<size_t>(sentences), context.start_id);
    std::vector<float> logits;

    for (int64_t step = 0; state.rows() > 0; ++step) {
        logits.resize(static_cast<size_t>(state.rows() * vocab));
        context.decoder.step(state, inputs, logits.data());

        // Rows are grouped by sentence in the order of `searches`.
        std::vector<int64_t> origins;
        int64_t first_row = 0;
        for (int64_t b = 0; b < sentences; ++b) {
            SentenceSearch& search = searches[static_cast<size_t>(b)];
            if (search.done()) continue;
            const int64_t rows = search.rows();
            for (int64_t beam_origin : search.advance(step, logits.data() + first_row * vocab))
                origins.push_back(first_row + beam_origin);
            first_row += rows;
        }
        state.reorder(origins);
        inputs.clear();
        for (const SentenceSearch& search : searches)
            if (!search.done())
                for (int64_t beam = 0; beam < search.rows(); ++beam) inputs.push_back(search.last_token(beam));
        if (static_cast<int64_t>(inputs.size()) != state.rows())
            throw Error("beam search lost track of its hypotheses");
    }

    std::vector<Hypothesis> results;
    for (const SentenceSearch& search : searches) results.push_back(search.result());
    return results;
}

}  // namespace nllb
