#include "layers/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "error.h"
#include "kernels/thread_pool.h"
#include "layers/attention.h"
#include "layers/embeddings.h"
#include "layers/feed_forward.h"
#include "layers/linear.h"
#include "layers/weight_checks.h"

namespace nllb {

namespace {

// Attention tasks per thread: a few rather than one, so that a thread that
// starts late or is descheduled holds back little work the other threads
// cannot take.
constexpr int64_t attention_tasks_per_thread = 3;

// A step's attention as tasks over (run of rows, group of whole heads): task i
// is run i / groups with the heads of group i % groups. A run is the
// consecutive rows of one sentence, its beam: they share the keys and values
// of the steps their hypotheses have in common and all of the source's, so
// one thread reading them one row after another finds what the rows share in
// its cache.
struct AttentionTasks {
    int64_t heads = 0;
    int64_t groups = 1;
    const std::vector<int64_t>& run_starts;  // and the row count last

    // One group per run when the runs alone give every thread a few tasks
    // (batch 8 x beam 4); more when there are few runs, or batch-1 decoding
    // would leave all threads but one idle.
    AttentionTasks(const std::vector<int64_t>& sentence_runs, int64_t num_heads)
        : heads(num_heads), run_starts(sentence_runs) {
        const int threads = kernels::call_threads();
        if (threads > 1 && runs() > 0) {
            const int64_t wanted = attention_tasks_per_thread * threads;
            groups = std::clamp((wanted + runs() - 1) / runs(), int64_t{1}, num_heads);
        }
    }
    int64_t runs() const { return static_cast<int64_t>(run_starts.size()) - 1; }
    int64_t count() const { return runs() * groups; }
    int64_t first_row(int64_t task) const { return run_starts[static_cast<size_t>(task / groups)]; }
    int64_t end_row(int64_t task) const {
        return run_starts[static_cast<size_t>(task / groups + 1)];
    }
    int64_t first_head(int64_t task) const { return task % groups * heads / groups; }
    int64_t last_head(int64_t task) const { return (task % groups + 1) * heads / groups; }
};

}  // namespace

void DecoderState::grow_capacity(int64_t rows) {
    const int64_t old_capacity = capacity_;
    const int64_t capacity = std::max(rows, 2 * old_capacity);
    const int64_t d = d_model_;
    const auto blocks = static_cast<int64_t>(2 * layers_);  // keys and values per layer
    LargeArray<float> bigger(static_cast<size_t>(max_steps_ * blocks * capacity * d), Recycling::yes);
    // Only the slots taken so far hold anything.
    for (int64_t t = 0; t < slots_touched_; ++t)
        for (int64_t b = 0; b < blocks; ++b)
            std::memcpy(bigger.get() + (t * blocks + b) * capacity * d,
                        self_cache_.get() + (t * blocks + b) * old_capacity * d,
                        static_cast<size_t>(old_capacity * d) * sizeof(float));
    self_cache_ = std::move(bigger);
    capacity_ = capacity;
    const auto history_size = static_cast<size_t>(capacity * max_steps_);
    history_.resize(history_size);
    workspace_.new_history.resize(history_size);
    at_least(workspace_.key_offsets, capacity * max_steps_);
}

void DecoderState::take_slot() {
    if (slot_tick_ == tick_) return;  // a step that threw after taking it
    int64_t longest = 0;
    for (int64_t own_step : row_steps_) longest = std::max(longest, own_step);
    // The rows read back to tick_ - longest; older ticks' slots are free.
    for (; oldest_held_tick_ < tick_ - longest; ++oldest_held_tick_)
        slot_free_[static_cast<size_t>(slot(oldest_held_tick_))] = 1;
    const auto free_slot = std::find(slot_free_.begin(), slot_free_.end(), uint8_t{1});
    const auto taken = static_cast<int32_t>(free_slot - slot_free_.begin());
    *free_slot = 0;
    tick_slots_[static_cast<size_t>(tick_ % max_steps_)] = taken;
    slots_touched_ = std::max<int64_t>(slots_touched_, taken + 1);
    slot_tick_ = tick_;
}

void DecoderState::reserve_workspace(const TransformerConfig& config, int64_t max_rows) {
    const int64_t d = d_model_;
    Workspace& w = workspace_;
    at_least(w.x, max_rows * d);
    at_least(w.normed, max_rows * d);
    at_least(w.qkv, max_rows * 3 * d);
    at_least(w.context, max_rows * d);
    at_least(w.projected, max_rows * d);
    // Every head of every row keeps its own scores, so that any split of the
    // rows' heads across threads writes apart.
    at_least(w.probabilities, max_rows * config.num_heads * std::max(max_steps_, longest_source_));
    at_least(w.alignment, max_rows * longest_source_);
    at_least(w.positions, max_rows);
    if (static_cast<int64_t>(w.row_sources.size()) < max_rows) w.row_sources.resize(static_cast<size_t>(max_rows));
    at_least(w.linear.quantized, max_rows * std::max(d, config.ffn_dim));
    at_least(w.linear.inverse_scales, max_rows);
    at_least(w.feed_forward.normed, max_rows * d);
    at_least(w.feed_forward.hidden, max_rows * config.ffn_dim);
    at_least(w.feed_forward.projected, max_rows * d);
    at_least(w.feed_forward.linear.quantized, max_rows * std::max(d, config.ffn_dim));
    at_least(w.feed_forward.linear.inverse_scales, max_rows);
    w.new_sentences.reserve(static_cast<size_t>(max_rows));
    w.new_steps.reserve(static_cast<size_t>(max_rows));
    sentence_runs_.reserve(static_cast<size_t>(max_rows + 1));
}

void DecoderState::reorder(const std::vector<int64_t>& origins) {
    const int64_t old_rows = rows();
    for (int64_t origin : origins)
        if (origin < 0 || origin >= old_rows) throw Error("hypothesis reordered from no row");
    const auto rows = static_cast<int64_t>(origins.size());
    if (rows > capacity_) grow_capacity(rows);

    // A row continues its origin's hypothesis: it takes the origin's list of
    // where the earlier steps are; the keys and values stay in place.
    Workspace& w = workspace_;
    w.new_sentences.clear();
    w.new_steps.clear();
    for (int64_t i = 0; i < rows; ++i) {
        const auto origin = static_cast<size_t>(origins[static_cast<size_t>(i)]);
        const auto from = history_.begin() + static_cast<int64_t>(origin) * max_steps_;
        std::copy(from, from + row_steps_[origin], w.new_history.begin() + i * max_steps_);
        w.new_sentences.push_back(row_sentences_[origin]);
        w.new_steps.push_back(row_steps_[origin]);
    }
    history_.swap(w.new_history);
    row_sentences_.swap(w.new_sentences);
    row_steps_.swap(w.new_steps);
    find_sentence_runs();
}

void DecoderState::find_sentence_runs() {
    sentence_runs_.clear();
    for (size_t r = 0; r < row_sentences_.size(); ++r)
        if (r == 0 || row_sentences_[r] != row_sentences_[r - 1])
            sentence_runs_.push_back(static_cast<int64_t>(r));
    sentence_runs_.push_back(static_cast<int64_t>(row_sentences_.size()));
}

Decoder::Decoder(const TransformerWeights& weights) : weights_(weights) {
    check_weights(weights);
}

int64_t Decoder::add_sources(DecoderState& state, const EncodedBatch& encoded) const {
    const TransformerConfig& config = weights_.config;
    if (encoded.d_model != config.d_model) throw Error("encoder output of another model");
    const int64_t memory_rows = encoded.offsets.back();
    DecoderState::SourceBlock block;
    block.layer_keys_values.resize(weights_.decoder_layers.size());
    for (size_t l = 0; l < weights_.decoder_layers.size(); ++l) {
        std::vector<float>& keys_values = block.layer_keys_values[l];
        keys_values.resize(static_cast<size_t>(memory_rows * 2 * config.d_model));
        linear(weights_.decoder_layers[l].cross_attention_key_value, encoded.memory.data(), memory_rows,
               keys_values.data(), config.round_activations);
    }
    // A released block's place is taken again, so that a long-running state
    // keeps as many blocks as it has sources alive, not as it ever had.
    size_t index = 0;
    while (index < state.blocks_.size() && !state.blocks_[index].layer_keys_values.empty()) ++index;
    if (index == state.blocks_.size()) state.blocks_.emplace_back();
    state.blocks_[index] = std::move(block);

    const int64_t first_id = state.next_sentence_;
    for (int64_t s = 0; s < encoded.sentences(); ++s) {
        state.sources_[first_id + s] = {index, encoded.offsets[static_cast<size_t>(s)], encoded.length(s)};
        state.longest_source_ = std::max(state.longest_source_, encoded.length(s));
    }
    state.next_sentence_ += encoded.sentences();
    return first_id;
}

DecoderState Decoder::start(const EncodedBatch& encoded, std::vector<int64_t> row_sentences,
                            DecoderLimits limits) const {
    const TransformerConfig& config = weights_.config;
    for (int64_t sentence : row_sentences)
        if (sentence < 0 || sentence >= encoded.sentences()) throw Error("row of no sentence");
    if (limits.max_rows < 0 || limits.max_steps < 0) throw Error("negative decoding limits");

    DecoderState state;
    const auto rows = static_cast<int64_t>(row_sentences.size());
    const int64_t max_rows = std::max(limits.max_rows, rows);
    // A row's step s reads position row s, so the table bounds the steps
    // (docs/model-format.md, Embeddings and positions).
    state.d_model_ = config.d_model;
    state.layers_ = weights_.decoder_layers.size();
    state.max_steps_ = limits.max_steps > 0 ? std::min(limits.max_steps, config.max_positions)
                                            : config.max_positions;
    state.tick_slots_.assign(static_cast<size_t>(state.max_steps_), 0);
    state.slot_free_.assign(static_cast<size_t>(state.max_steps_), 1);
    add_sources(state, encoded);
    state.row_sentences_ = std::move(row_sentences);
    state.row_steps_.assign(static_cast<size_t>(rows), 0);
    state.row_steps_.reserve(static_cast<size_t>(max_rows));
    state.grow_capacity(max_rows);
    state.reserve_workspace(config, max_rows);
    state.find_sentence_runs();
    return state;
}

int64_t Decoder::join(DecoderState& state, const EncodedBatch& encoded,
                      const std::vector<int64_t>& row_sentences) const {
    for (int64_t sentence : row_sentences)
        if (sentence < 0 || sentence >= encoded.sentences()) throw Error("row of no sentence");

    // Sources no row reads any more go first, so their memory is reused.
    std::vector<bool> held(state.blocks_.size(), false);
    for (int64_t sentence : state.row_sentences_) held[state.sources_.at(sentence).block] = true;
    for (auto it = state.sources_.begin(); it != state.sources_.end();) {
        if (held[it->second.block]) {
            ++it;
        } else {
            it = state.sources_.erase(it);
        }
    }
    for (size_t b = 0; b < held.size(); ++b)
        if (!held[b]) std::vector<std::vector<float>>().swap(state.blocks_[b].layer_keys_values);

    const int64_t first_id = add_sources(state, encoded);
    const int64_t rows = state.rows() + static_cast<int64_t>(row_sentences.size());
    if (rows > state.capacity_) state.grow_capacity(rows);
    state.reserve_workspace(weights_.config, rows);
    for (int64_t sentence : row_sentences) {
        state.row_sentences_.push_back(first_id + sentence);
        state.row_steps_.push_back(0);
    }
    state.find_sentence_runs();
    return first_id;
}

void Decoder::step(DecoderState& state, const std::vector<int32_t>& tokens, float* logits,
                   SourceAlignment* alignments) const {
    const TransformerConfig& config = weights_.config;
    const int64_t d = config.d_model;
    const int64_t rows = state.rows();
    if (static_cast<int64_t>(tokens.size()) != rows) throw Error("one token per row expected");
    for (int64_t r = 0; r < rows; ++r)
        if (state.row_step(r) >= state.max_steps_) throw Error("decoding past the planned number of steps");
    const float epsilon = config.layer_norm_epsilon;
    const bool round = config.round_activations;
    DecoderState::Workspace& w = state.workspace_;

    float* x = at_least(w.x, rows * d);
    float* normed = at_least(w.normed, rows * d);
    float* qkv = at_least(w.qkv, rows * 3 * d);
    float* context = at_least(w.context, rows * d);
    float* projected = at_least(w.projected, rows * d);
    int64_t* positions = at_least(w.positions, rows);
    std::copy(state.row_steps_.begin(), state.row_steps_.end(), positions);

    const EmbeddingTable embeddings{&weights_.decoder_embeddings, config.decoder_embedding_scale,
                                    weights_.decoder_positions, config.max_positions};
    embed(embeddings, tokens.data(), positions, rows, x);

    // Where each row's keys of its own steps 0..row_step are: its history,
    // then the entry it writes now, in the slot of this tick. Every layer has
    // the same layout, so this is done once, and so is finding each row's
    // source.
    state.take_slot();
    const int64_t tick = state.tick_;
    const int64_t max_steps = state.max_steps_;
    const int64_t step_stride = state.step_stride();
    const int64_t written_slot = state.slot(tick);
    int64_t* key_offsets = w.key_offsets.data();
    if (static_cast<int64_t>(w.row_sources.size()) < rows) w.row_sources.resize(static_cast<size_t>(rows));
    int64_t longest_history = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t own_step = state.row_step(r);
        longest_history = std::max(longest_history, own_step + 1);
        int32_t* history = state.history_.data() + r * max_steps;
        history[own_step] = static_cast<int32_t>(r);
        const int64_t first_tick = tick - own_step;
        for (int64_t t = 0; t <= own_step; ++t)
            key_offsets[r * max_steps + t] = state.slot(first_tick + t) * step_stride + history[t] * d;
        w.row_sources[static_cast<size_t>(r)] = state.sources_.at(state.row_sentences_[static_cast<size_t>(r)]);
    }

    // Attention runs as tasks over (run of rows, group of heads). Each row has
    // its own scores, [heads, keys]; a task writes only its heads' columns of
    // its rows, and a head's arithmetic is the same whichever task or thread
    // runs it.
    const int64_t heads = config.num_heads;
    const int64_t head_dim = d / heads;
    const AttentionTasks tasks(state.sentence_runs_, heads);
    const int64_t self_stride = longest_history;
    const int64_t cross_stride = state.longest_source_;
    float* probabilities =
        at_least(w.probabilities, rows * heads * std::max(self_stride, cross_stride));
    float* alignment_scores =
        alignments != nullptr ? at_least(w.alignment, rows * cross_stride) : nullptr;
    for (size_t l = 0; l < weights_.decoder_layers.size(); ++l) {
        const DecoderLayerWeights& layer = weights_.decoder_layers[l];
        float* self_keys = state.self_keys(l);
        float* self_values = state.self_values(l);

        // Self-attention over steps 0..step of the row's own hypothesis.
        layer_norm(layer.self_attention_norm, x, rows, d, epsilon, normed);
        linear(layer.self_attention_qkv, normed, rows, qkv, round, w.linear);
        auto self_attend = [&](int64_t task) {
            const int64_t h0 = tasks.first_head(task), h1 = tasks.last_head(task);
            const int64_t first = h0 * head_dim, last = h1 * head_dim;
            for (int64_t r = tasks.first_row(task); r < tasks.end_row(task); ++r) {
                const float* row = qkv + r * 3 * d;
                // The task stores its own heads' columns of this step's key
                // and value, the only columns of them it reads.
                const int64_t entry = written_slot * step_stride + r * d;
                std::copy(row + d + first, row + d + last, self_keys + entry + first);
                std::copy(row + 2 * d + first, row + 2 * d + last, self_values + entry + first);
                const KeyValueRows cached{self_keys, self_values, key_offsets + r * max_steps, 0,
                                          state.row_step(r) + 1};
                attend_heads(row, cached, heads, d, h0, h1, context + r * d,
                             probabilities + r * heads * self_stride, self_stride);
            }
        };
        kernels::parallel_for(tasks.count(), self_attend);
        linear(layer.self_attention_out, context, rows, projected, round, w.linear);
        add_residual(x, projected, rows * d);

        // Cross-attention over the real tokens of the row's source sentence.
        layer_norm(layer.cross_attention_norm, x, rows, d, epsilon, normed);
        linear(layer.cross_attention_query, normed, rows, qkv, round, w.linear);
        const auto source = [&](int64_t r) {
            const DecoderState::SentenceSource& from = w.row_sources[static_cast<size_t>(r)];
            const float* memory = state.blocks_[from.block].layer_keys_values[l].data() + from.first * 2 * d;
            return KeyValueRows{memory, memory + d, nullptr, 2 * d, from.length};
        };
        auto cross_attend = [&](int64_t task) {
            for (int64_t r = tasks.first_row(task); r < tasks.end_row(task); ++r)
                attend_heads(qkv + r * d, source(r), heads, d, tasks.first_head(task),
                             tasks.last_head(task), context + r * d,
                             probabilities + r * heads * cross_stride, cross_stride);
        };
        kernels::parallel_for(tasks.count(), cross_attend);
        if (alignments != nullptr && static_cast<int64_t>(l) == config.alignment_layer) {
            // Every head's probabilities are kept, so the mean waits for all
            // the row's tasks rather than tying the heads it covers to one.
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t length = source(r).count;
                float* alignment = alignment_scores + r * cross_stride;
                mean_of_heads(probabilities + r * heads * cross_stride, cross_stride, length,
                              std::min(config.alignment_heads, heads), alignment);
                alignments[r].position = static_cast<int32_t>(
                    std::max_element(alignment, alignment + length) - alignment);
                alignments[r].content =
                    length > 2
                        ? static_cast<int32_t>(
                              std::max_element(alignment + 1, alignment + length - 1) - alignment)
                        : -1;
            }
        }
        linear(layer.cross_attention_out, context, rows, projected, round, w.linear);
        add_residual(x, projected, rows * d);

        feed_forward_block(layer.ffn_norm, layer.ffn_in, layer.ffn_out, config, x, rows,
                           w.feed_forward);
    }
    ++state.tick_;
    for (int64_t& own_step : state.row_steps_) ++own_step;

    layer_norm(weights_.decoder_norm, x, rows, d, epsilon, normed);
    linear(weights_.projection, normed, rows, logits, round, w.linear);
}

}  // namespace nllb
