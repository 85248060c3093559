// Greedy decoding (beam size 1): the most probable token at every free step.
#include <cstddef>
#include <vector>

#include "decoding/search_context.h"
#include "memory/large_array.h"

namespace nllb {

std::vector<std::vector<Hypothesis>> greedy_search(const SearchContext& context) {
    const int64_t sentences = context.encoded.sentences();
    const int64_t vocab = context.vocab_size;
    const int max_length = context.options.max_decoding_length;

    std::vector<int64_t> row_sentences;
    for (int64_t b = 0; b < sentences; ++b) row_sentences.push_back(b);
    DecoderState state = context.decoder.start(context.encoded, row_sentences,
                                               {sentences, longest_decoding_length(context)});

    // Everything the steps write is sized here: the loop allocates nothing.
    std::vector<std::vector<int32_t>> outputs(static_cast<size_t>(sentences));
    for (int64_t b = 0; b < sentences; ++b)
        outputs[static_cast<size_t>(b)].reserve(static_cast<size_t>(max_decoding_length(context, b)));
    std::vector<float> scores(static_cast<size_t>(sentences), 0.0f);
    std::vector<int32_t> inputs(static_cast<size_t>(sentences), context.start_id);
    std::vector<int32_t> next_inputs;
    std::vector<int64_t> continuing;
    next_inputs.reserve(static_cast<size_t>(sentences));
    continuing.reserve(static_cast<size_t>(sentences));
    // The decoder writes each row's logits here. Only each row's best token
    // and its log-probability are read from them, so the row of
    // log-probabilities itself is never written.
    LargeArray<float> logits(static_cast<size_t>(sentences * vocab), Recycling::yes);
    StepControls controls = step_controls(context, sentences);
    // Each row's most probable token, the first on a tie, picked as its
    // log-probabilities are written.
    std::vector<float> best_scores(static_cast<size_t>(sentences));
    std::vector<int64_t> best_tokens(static_cast<size_t>(sentences));
    const RowSelection best{
        .count = 1, .bases = nullptr, .scores = best_scores.data(), .tokens = best_tokens.data()};
    // With replace_unknowns: each row's aligned source position at a step,
    // and each sentence's positions so far.
    const bool aligning = aligns(context.options);
    std::vector<SourceAlignment> step_alignments(aligning ? static_cast<size_t>(sentences) : 0);
    std::vector<std::vector<SourceAlignment>> alignments(aligning ? static_cast<size_t>(sentences)
                                                                  : 0);
    for (auto& positions : alignments) positions.reserve(static_cast<size_t>(max_length));

    for (int64_t step = 0; step < max_length && state.rows() > 0; ++step) {
        context.decoder.step(state, inputs, logits.get(), aligning ? step_alignments.data() : nullptr);
        if (controls.read_history()) {
            for (int64_t r = 0; r < state.rows(); ++r) {
                const auto& output = outputs[static_cast<size_t>(state.row_sentences()[static_cast<size_t>(r)])];
                controls.set_row(r, output.data(), static_cast<int64_t>(output.size()));
            }
        }
        rows_log_probs(context, controls, step, state.row_sentences(), logits.get(), nullptr, best);

        // Rows whose sentence ended leave the state, so later steps do not
        // compute them.
        continuing.clear();
        next_inputs.clear();
        for (int64_t r = 0; r < state.rows(); ++r) {
            const auto b = static_cast<size_t>(state.row_sentences()[static_cast<size_t>(r)]);
            const std::vector<int32_t>& prefix = context.prefixes[b];
            const bool forced = step < static_cast<int64_t>(prefix.size());
            int32_t token = 0;
            if (forced) {
                // Prefix tokens are imposed and add nothing to the score.
                token = prefix[static_cast<size_t>(step)];
            } else {
                token = static_cast<int32_t>(best_tokens[static_cast<size_t>(r)]);
                scores[b] += best_scores[static_cast<size_t>(r)];
            }
            outputs[b].push_back(token);
            if (aligning) alignments[b].push_back(step_alignments[static_cast<size_t>(r)]);
            const bool ended = !forced && token == context.end_id;
            if (!ended && step + 1 < max_decoding_length(context, static_cast<int64_t>(b))) {
                continuing.push_back(r);
                next_inputs.push_back(token);
            }
        }
        if (static_cast<int64_t>(continuing.size()) != state.rows()) state.reorder(continuing);
        inputs.swap(next_inputs);
    }

    std::vector<std::vector<Hypothesis>> results;
    for (int64_t b = 0; b < sentences; ++b) {
        auto& output = outputs[static_cast<size_t>(b)];
        const float score = normalized_score(scores[static_cast<size_t>(b)], output.size(),
                                             context.options.length_penalty);
        Hypothesis hypothesis{without_end_token(std::move(output), context.end_id), score, {}};
        if (aligning) {
            hypothesis.alignment = std::move(alignments[static_cast<size_t>(b)]);
            hypothesis.alignment.resize(hypothesis.ids.size());
        }
        results.push_back({std::move(hypothesis)});
    }
    return results;
}

}  // namespace nllb
