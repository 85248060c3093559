#include "decoding/running_decode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "decoding/search_group.h"
#include "error.h"
#include "layers/encoder.h"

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

void check_call(const Model& model, const std::vector<std::vector<int32_t>>& sources,
                const std::vector<std::vector<int32_t>>& target_prefixes, const SearchOptions& options) {
    const TransformerConfig& config = model.weights().config;
    check_options(options, config);
    if (sources.size() != target_prefixes.size()) throw Error("one target prefix per source expected");
    if (!options.max_decoding_lengths.empty() && options.max_decoding_lengths.size() != sources.size())
        throw Error("one maximum decoding length per source expected");
    for (int limit : options.max_decoding_lengths)
        if (limit < 1) throw Error("maximum decoding length must be at least 1");
    for (const auto& prefix : target_prefixes)
        for (int32_t id : prefix)
            if (id < 0 || id >= config.vocab_size) throw Error("target prefix token outside the vocabulary");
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

// The step limit of source i of a call: its own when the call gives one,
// capped by the call's.
int source_step_limit(const SearchOptions& options, size_t i) {
    if (options.max_decoding_lengths.empty()) return options.max_decoding_length;
    return std::min(options.max_decoding_lengths[i], options.max_decoding_length);
}

}  // namespace

// One call's sentences: those that decode, and the results of the others.
struct RunningDecode::Group {
    int64_t id = 0;
    RunningDecode::Needs needs;
    std::vector<std::vector<Hypothesis>> results;  // per source of the call
    std::vector<size_t> translated;                // the sources that decode, in search order
    std::vector<std::vector<int32_t>> sources;     // as the caller gave them, for replace_unknowns
    bool replace_unknowns = false;
    std::unique_ptr<SearchGroup> search;
};

RunningDecode::RunningDecode(const Model& model, RunningDecodeLimits limits)
    : model_(model), decoder_(model.weights()), limits_(limits) {
    if (limits.max_rows < 0 || limits.max_steps < 0) throw Error("negative decoding limits");
}

RunningDecode::~RunningDecode() = default;

RunningDecode::Needs RunningDecode::needs(const std::vector<std::vector<int32_t>>& sources,
                                          const SearchOptions& options) const {
    const int32_t end_id = model_.eos_id();
    const int32_t begin_id = model_.vocabulary().find("<s>");
    Needs needs;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!has_content(sources[i], begin_id, end_id)) continue;
        needs.rows += options.beam_size;
        // Checked by add; a call with too few limits is refused there.
        const int limit = i < options.max_decoding_lengths.size()
                              ? std::min(options.max_decoding_lengths[i], options.max_decoding_length)
                              : options.max_decoding_length;
        needs.steps = std::max<int64_t>(needs.steps, limit);
    }
    return needs;
}

bool RunningDecode::fits(const Needs& needs) const {
    if (needs.rows == 0) return true;
    if (limits_.max_rows == 0 && limits_.max_steps == 0) return true;  // sized by the first group
    return rows_held() + needs.rows <= limits_.max_rows && needs.steps <= limits_.max_steps;
}

int64_t RunningDecode::rows_held() const {
    int64_t held = 0;
    for (const auto& group : groups_) held += group->needs.rows;
    return held;
}

int64_t RunningDecode::add(const std::vector<std::vector<int32_t>>& sources,
                           const std::vector<std::vector<int32_t>>& target_prefixes,
                           const SearchOptions& options) {
    check_call(model_, sources, target_prefixes, options);
    const Needs needed = needs(sources, options);
    if (!fits(needed)) throw Error("the decode has no room for these sentences now");

    const TransformerConfig& config = model_.weights().config;
    const int32_t end_id = model_.eos_id();
    const int32_t begin_id = model_.vocabulary().find("<s>");
    auto group = std::make_unique<Group>();
    group->id = next_id_++;
    group->needs = needed;
    group->results.resize(sources.size());
    group->replace_unknowns = options.replace_unknowns;
    SearchContext context;
    context.options = options;
    context.start_id = model_.decoder_start_id();
    context.end_id = end_id;
    context.vocab_size = config.vocab_size;
    context.unk_id = model_.unk_id();
    // The searches index limits by decoded sentence, each capped by the call's.
    context.options.max_decoding_lengths.clear();
    std::vector<std::vector<int32_t>> encoder_inputs;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!has_content(sources[i], begin_id, end_id)) {
            group->results[i] = {Hypothesis{target_prefixes[i], 0.0f, {}}};
            continue;
        }
        group->translated.push_back(i);
        encoder_inputs.push_back(truncated_source(sources[i], options.max_input_length, config.max_positions, end_id));
        context.prefixes.push_back(target_prefixes[i]);
        if (!options.max_decoding_lengths.empty())
            context.options.max_decoding_lengths.push_back(source_step_limit(options, i));
        if (options.replace_unknowns) group->sources.push_back(sources[i]);
    }
    const int64_t id = group->id;
    if (group->translated.empty()) {
        finished_[id] = std::move(group->results);
        return id;
    }
    context.sentences = static_cast<int64_t>(group->translated.size());

    const EncodedBatch encoded = encode(model_.weights(), encoder_inputs);
    group->search = make_search_group(std::move(context));
    std::vector<int64_t> rows;
    group->search->row_sentences(rows);
    if (!state_) {
        if (limits_.max_rows == 0) limits_.max_rows = needed.rows;
        if (limits_.max_steps == 0) limits_.max_steps = needed.steps;
        state_.emplace(decoder_.start(encoded, rows, {limits_.max_rows, limits_.max_steps}));
    } else {
        decoder_.join(*state_, encoded, rows);
    }
    // A step's buffers for the most rows the groups may hold.
    if (logits_rows_ < limits_.max_rows) {
        logits_ = LargeArray<float>(static_cast<size_t>(limits_.max_rows * config.vocab_size), Recycling::yes);
        logits_rows_ = limits_.max_rows;
    }
    const auto max_rows = static_cast<size_t>(limits_.max_rows);
    inputs_.reserve(max_rows);
    origins_.reserve(max_rows);
    if (aligns(options) && alignments_.size() < max_rows) alignments_.resize(max_rows);
    groups_.push_back(std::move(group));
    return id;
}

void RunningDecode::step() {
    if (groups_.empty()) return;
    inputs_.clear();
    for (const auto& group : groups_) group->search->append_inputs(inputs_);
    const bool aligning = !alignments_.empty();
    decoder_.step(*state_, inputs_, logits_.get(), aligning ? alignments_.data() : nullptr);

    const int64_t vocab = model_.weights().config.vocab_size;
    origins_.clear();
    int64_t first_row = 0;
    for (const auto& group : groups_) {
        const int64_t rows = group->search->rows();
        group->search->advance(logits_.get() + first_row * vocab,
                               aligning ? alignments_.data() + first_row : nullptr, first_row, origins_);
        first_row += rows;
    }
    // Greedy search keeps its rows in place until a sentence ends.
    bool same_rows = static_cast<int64_t>(origins_.size()) == state_->rows();
    for (size_t r = 0; same_rows && r < origins_.size(); ++r) same_rows = origins_[r] == static_cast<int64_t>(r);
    if (!same_rows) state_->reorder(origins_);

    for (auto it = groups_.begin(); it != groups_.end();) {
        if ((*it)->search->done()) {
            finish(**it);
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
}

void RunningDecode::finish(Group& group) {
    std::vector<std::vector<Hypothesis>> found = group.search->results();
    for (size_t k = 0; k < group.translated.size(); ++k) {
        // The source as the caller gave it: a cut source keeps its tokens.
        if (group.replace_unknowns)
            for (Hypothesis& hypothesis : found[k]) replace_unknowns(hypothesis, group.sources[k], model_.unk_id());
        group.results[group.translated[k]] = std::move(found[k]);
    }
    finished_[group.id] = std::move(group.results);
}

std::vector<std::vector<Hypothesis>> RunningDecode::take(int64_t id) {
    const auto it = finished_.find(id);
    if (it == finished_.end()) throw Error("no finished translation has this id");
    std::vector<std::vector<Hypothesis>> results = std::move(it->second);
    finished_.erase(it);
    return results;
}

void RunningDecode::cancel(int64_t id) {
    finished_.erase(id);
    std::vector<int64_t> kept_rows;
    int64_t first_row = 0;
    for (auto it = groups_.begin(); it != groups_.end();) {
        const int64_t rows = (*it)->search->rows();
        if ((*it)->id == id) {
            it = groups_.erase(it);
        } else {
            for (int64_t r = 0; r < rows; ++r) kept_rows.push_back(first_row + r);
            ++it;
        }
        first_row += rows;
    }
    if (state_ && static_cast<int64_t>(kept_rows.size()) != state_->rows()) state_->reorder(kept_rows);
}

std::unique_ptr<SearchGroup> make_search_group(SearchContext context) {
    return context.options.beam_size == 1 ? make_greedy_group(std::move(context))
                                          : make_beam_group(std::move(context));
}

}  // namespace nllb
