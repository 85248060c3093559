// translate_batch: checks the request, prepares the sources (docs/model-format.md,
// Decoding), encodes
// them together and hands them to greedy or beam search.
#include "decoding/search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "decoding/search_context.h"
#include "error.h"
#include "layers/decoder.h"
#include "layers/encoder.h"
#include "layers/weight_checks.h"

namespace nllb {
namespace {

// validate holds the rules every entry point shares; these depend on the
// search's own settings or on the model.
void check_options(const SearchOptions& options, const TransformerConfig& config) {
    // Before validate, which counts the beam's candidates with it.
    if (!std::isfinite(options.patience) || options.patience <= 0.0f)
        throw Error("patience must be a positive number");
    validate(options, options.patience);
    // Decoding step s uses position row s, so the table bounds the length.
    if (options.max_decoding_length > config.max_positions)
        throw Error("maximum decoding length exceeds the model's " +
                    std::to_string(config.max_positions) + " positions");
    if (options.min_decoding_length < 0) throw Error("minimum decoding length is negative");
    if (options.max_input_length < 0) throw Error("maximum input length is negative");
}

// Each unknown token becomes the source token its step attended to most.
void replace_unknowns(Hypothesis& hypothesis, const std::vector<int32_t>& source, int32_t unk_id) {
    for (size_t t = 0; t < hypothesis.ids.size() && t < hypothesis.alignment.size(); ++t) {
        const auto position = static_cast<size_t>(hypothesis.alignment[t].position);
        if (hypothesis.ids[t] == unk_id && position < source.size()) hypothesis.ids[t] = source[position];
    }
}

// Cuts a source to the input limit (0 = none) and to the position table,
// keeping a final end token in place.
std::vector<int32_t> truncated_source(const std::vector<int32_t>& source, int max_input_length,
                                      int64_t max_positions, int32_t end_id) {
    int64_t limit = max_positions;
    if (max_input_length > 0) limit = std::min<int64_t>(limit, max_input_length);
    if (static_cast<int64_t>(source.size()) <= limit) return source;
    std::vector<int32_t> cut(source.begin(), source.begin() + limit);
    if (source.back() == end_id) cut.back() = end_id;
    return cut;
}

// A source with no tokens besides a leading <s> and a final </s> is not
// translated at all (docs/model-format.md, Decoding); its result is the target prefix.
bool has_content(const std::vector<int32_t>& source, int32_t begin_id, int32_t end_id) {
    size_t first = 0;
    size_t last = source.size();
    if (first < last && source[first] == begin_id) ++first;
    if (first < last && source[last - 1] == end_id) --last;
    return first < last;
}

}  // namespace

std::vector<std::vector<Hypothesis>> translate_batch(const Model& model,
                                        const std::vector<std::vector<int32_t>>& sources,
                                        const std::vector<std::vector<int32_t>>& target_prefixes,
                                        const SearchOptions& options) {
    const TransformerWeights& weights = model.weights();
    const TransformerConfig& config = weights.config;
    check_weights(weights);
    check_options(options, config);
    if (sources.size() != target_prefixes.size())
        throw Error("one target prefix per source expected");
    if (!options.max_decoding_lengths.empty() && options.max_decoding_lengths.size() != sources.size())
        throw Error("one maximum decoding length per source expected");
    for (int limit : options.max_decoding_lengths)
        if (limit < 1) throw Error("maximum decoding length must be at least 1");
    for (const auto& prefix : target_prefixes)
        for (int32_t id : prefix)
            if (id < 0 || id >= config.vocab_size) throw Error("target prefix token outside the vocabulary");

    const int32_t end_id = model.eos_id();
    const int32_t begin_id = model.vocabulary().find("<s>");

    std::vector<std::vector<Hypothesis>> results(sources.size());
    std::vector<size_t> translated;  // indices of the sources that run the model
    std::vector<std::vector<int32_t>> encoder_inputs;
    std::vector<std::vector<int32_t>> prefixes;
    // The searches index limits by encoded sentence, each capped by the global one.
    SearchOptions search_options = options;
    search_options.max_decoding_lengths.clear();
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!has_content(sources[i], begin_id, end_id)) {
            results[i] = {Hypothesis{target_prefixes[i], 0.0f, {}}};
            continue;
        }
        translated.push_back(i);
        encoder_inputs.push_back(
            truncated_source(sources[i], options.max_input_length, config.max_positions, end_id));
        prefixes.push_back(target_prefixes[i]);
        if (!options.max_decoding_lengths.empty())
            search_options.max_decoding_lengths.push_back(
                std::min(options.max_decoding_lengths[i], options.max_decoding_length));
    }
    if (translated.empty()) return results;

    const EncodedBatch encoded = encode(weights, encoder_inputs);
    const Decoder decoder(weights);
    const SearchContext context{decoder,           encoded,       prefixes,          search_options,
                                model.decoder_start_id(), end_id, config.vocab_size,
                                model.unk_id()};
    std::vector<std::vector<Hypothesis>> found =
        options.beam_size == 1 ? greedy_search(context) : beam_search(context);
    for (size_t k = 0; k < translated.size(); ++k) {
        // The source as the caller gave it: a cut source keeps its tokens.
        if (options.replace_unknowns)
            for (Hypothesis& hypothesis : found[k]) replace_unknowns(hypothesis, sources[translated[k]], model.unk_id());
        results[translated[k]] = std::move(found[k]);
    }
    return results;
}

}  // namespace nllb
