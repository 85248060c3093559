// What greedy and beam search share: the sentences and rules of one group of
// sentences decoded together (one translate_batch call, or one group joining
// a running decode).
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/search.h"
#include "decoding/step_controls.h"
#include "layers/decoder.h"

namespace nllb {

struct SearchContext {
    int64_t sentences = 0;
    // The target prefix of each sentence.
    std::vector<std::vector<int32_t>> prefixes;
    SearchOptions options;
    int32_t start_id = 0;  // fed to the decoder at step 0
    int32_t end_id = 0;
    int64_t vocab_size = 0;
    int32_t unk_id = 0;
};

// The step limit of sentence b: its own limit when the call gives one.
int max_decoding_length(const SearchContext& context, int64_t sentence);
// The largest step limit of the call's sentences: how many steps the decoder
// state has to plan for.
int longest_decoding_length(const SearchContext& context);

// The best tokens of each row, picked while its log-probabilities are
// written (kernels::log_softmax_top), so that no search reads a row again:
// per row r, the min(count, vocab) best pairs (log_prob[t] + bases[r], t),
// best first and ties to the lower token, at scores and tokens + r * count.
struct RowSelection {
    int64_t count = 0;             // 0: pick nothing
    const float* bases = nullptr;  // per row; null adds 0
    float* scores = nullptr;
    int64_t* tokens = nullptr;
};

// Turns row `row` of raw logits into log-probabilities (docs/model-format.md,
// Decoding), after making the end token impossible while step <
// min_decoding_length and then letting the controls edit the row, and picks
// the row's best tokens when the selection asks for any.
void step_log_probs(const SearchContext& context, const StepControls& controls, int64_t step,
                    int64_t row, float* logits, float* log_probs, const RowSelection& selection);

// step_log_probs for every row [rows, vocab] of logits whose sentence
// (row_sentences[row]) is past its target prefix, into the same row of
// log_probs (which may be logits itself, or null when the search reads
// nothing but the selection, which must then pick at least one token); rows
// at a forced prefix step are skipped, and so is their selection. The rows
// are shared out to the kernels' threads: with many beams the exponentials
// of the whole vocabulary and the picking of candidates are a sizeable part
// of a step.
void rows_log_probs(const SearchContext& context, const StepControls& controls, int64_t step,
                    const std::vector<int64_t>& row_sentences, float* logits, float* log_probs,
                    const RowSelection& selection);

// The controls of a search of at most max_rows rows.
StepControls step_controls(const SearchContext& context, int64_t max_rows);

// score / L^length_penalty, L counting every output token (prefix and end token).
float normalized_score(float score, size_t length, float length_penalty);

// Drops a final end token: outputs never show it.
std::vector<int32_t> without_end_token(std::vector<int32_t> ids, int32_t end_id);


}  // namespace nllb
