// Encoder and decoder stacks on a random model: a sentence's numbers must not
// depend on what else is in the batch, and reordering hypotheses must carry
// their caches along. Run for float32 and int8 weights.
#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "layers/decoder.h"
#include "layers/encoder.h"
#include "random_transformer.h"

namespace nllb {
namespace {

using Tokens = std::vector<int32_t>;

const Tokens short_source = {5, 9, 2};
const Tokens long_source = {7, 1, 30, 22, 8, 13, 11, 4, 2};
const Tokens one_token_source = {2};

class TransformerTest : public testing::TestWithParam<ComputeType> {
protected:
    test::RandomTransformer model{test::RandomTransformerShape{}, GetParam(), 1234};
    const TransformerWeights& weights = model.weights();
    const int64_t vocab = weights.config.vocab_size;
    const Decoder decoder{weights};

    // Logits of the last of `inputs` fed one per step to one row of `sentence`.
    std::vector<float> last_logits(const EncodedBatch& encoded, int64_t sentence,
                                   const Tokens& inputs) const {
        DecoderState state = decoder.start(encoded, {sentence});
        std::vector<float> logits(static_cast<size_t>(vocab));
        for (int32_t token : inputs) decoder.step(state, {token}, logits.data());
        return logits;
    }

    std::vector<float> row_of(const std::vector<float>& logits, int64_t row) const {
        return {logits.begin() + row * vocab, logits.begin() + (row + 1) * vocab};
    }
};

TEST_P(TransformerTest, EncodingASentenceDoesNotDependOnItsBatch) {
    const EncodedBatch alone = encode(weights, {short_source});
    const EncodedBatch batch = encode(weights, {long_source, short_source, one_token_source});
    ASSERT_EQ(batch.sentences(), 3);
    ASSERT_EQ(batch.length(1), 3);
    const int64_t d = weights.config.d_model;
    const std::vector<float> from_batch(batch.memory.begin() + batch.offsets[1] * d,
                                        batch.memory.begin() + batch.offsets[2] * d);
    EXPECT_EQ(from_batch, alone.memory);
}

TEST_P(TransformerTest, DecodingARowDoesNotDependOnOtherRows) {
    const Tokens inputs = {2, 17, 4};
    const EncodedBatch alone = encode(weights, {short_source});
    const std::vector<float> expected = last_logits(alone, 0, inputs);

    const EncodedBatch batch = encode(weights, {long_source, short_source});
    DecoderState state = decoder.start(batch, {0, 1, 0});
    std::vector<float> logits(static_cast<size_t>(3 * vocab));
    const Tokens others = {2, 30, 6};
    for (size_t s = 0; s < inputs.size(); ++s) decoder.step(state, {others[s], inputs[s], inputs[s]}, logits.data());
    EXPECT_EQ(row_of(logits, 1), expected);
    // The same tokens over another source must give other logits: the rows
    // really attend to their own sentence.
    EXPECT_NE(row_of(logits, 2), expected);
}

TEST_P(TransformerTest, BeamsOfManySentencesMatchTheirSentenceAlone) {
    // Two rows per sentence, as beam search lays them out: enough sentences
    // that attention runs a task per sentence over all heads, as well as the
    // few-sentence split of a sentence's rows by heads tested above.
    const std::vector<Tokens> sources = {long_source,  short_source, one_token_source,
                                         short_source, long_source,  one_token_source};
    const EncodedBatch batch = encode(weights, sources);
    std::vector<int64_t> row_sentences;
    for (int64_t s = 0; s < static_cast<int64_t>(sources.size()); ++s)
        row_sentences.insert(row_sentences.end(), {s, s});
    DecoderState state = decoder.start(batch, row_sentences);
    const auto rows = static_cast<int64_t>(row_sentences.size());
    std::vector<float> logits(static_cast<size_t>(rows * vocab));
    const auto inputs = [](int64_t row) { return Tokens{2, static_cast<int32_t>(3 + row)}; };
    for (size_t step = 0; step < 2; ++step) {
        Tokens tokens;
        for (int64_t r = 0; r < rows; ++r) tokens.push_back(inputs(r)[step]);
        decoder.step(state, tokens, logits.data());
    }
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t sentence = row_sentences[static_cast<size_t>(r)];
        EXPECT_EQ(
            row_of(logits, r),
            last_logits(encode(weights, {sources[static_cast<size_t>(sentence)]}), 0, inputs(r)))
            << "row " << r;
    }
}

TEST_P(TransformerTest, ReorderCarriesEachHypothesisCache) {
    const EncodedBatch encoded = encode(weights, {long_source});
    DecoderState state = decoder.start(encoded, {0, 0});
    std::vector<float> logits(static_cast<size_t>(3 * vocab));
    decoder.step(state, {2, 2}, logits.data());
    decoder.step(state, {10, 20}, logits.data());
    state.reorder({1, 0, 1});  // rows now continue histories 20, 10, 20
    ASSERT_EQ(state.rows(), 3);
    decoder.step(state, {5, 5, 6}, logits.data());

    EXPECT_EQ(row_of(logits, 0), last_logits(encoded, 0, {2, 20, 5}));
    EXPECT_EQ(row_of(logits, 1), last_logits(encoded, 0, {2, 10, 5}));
    EXPECT_EQ(row_of(logits, 2), last_logits(encoded, 0, {2, 20, 6}));
}

TEST_P(TransformerTest, DroppingRowsKeepsTheOthersIntact) {
    const EncodedBatch encoded = encode(weights, {long_source, short_source});
    DecoderState state = decoder.start(encoded, {0, 1});
    std::vector<float> logits(static_cast<size_t>(2 * vocab));
    decoder.step(state, {2, 2}, logits.data());
    state.reorder({1});
    decoder.step(state, {9}, logits.data());
    EXPECT_EQ(row_of(logits, 0), last_logits(encode(weights, {short_source}), 0, {2, 9}));
}

// A row's token sequence and the logits it was given after each token.
struct RowTrace {
    int64_t sentence = 0;  // index into the test's sources
    Tokens fed;
    std::vector<std::vector<float>> logits;
};

TEST_P(TransformerTest, SentencesJoiningMidDecodeMatchTheirSentenceAlone) {
    // Sentences join a running decode at several ticks, with beam-like row
    // layouts and reorders after the joins; the step limit is short enough
    // that the self-attention ring wraps. Every row's logits at every step must
    // be those of its hypothesis decoded alone, bit for bit.
    const std::vector<Tokens> sources = {long_source, short_source, one_token_source, long_source};
    const int64_t max_steps = 5;
    std::vector<RowTrace> rows = {{0, {}, {}}};
    DecoderState state = decoder.start(encode(weights, {sources[0]}), {0}, {1, max_steps});
    std::vector<float> logits;
    for (int64_t tick = 0; tick < 12; ++tick) {
        if (tick == 1 || tick == 3 || tick == 6) {
            // Sentences 1 and 2 join together at tick 1 (two rows for 1), 3 at
            // tick 3, then 1 again at tick 6, after the first has left.
            const std::vector<int64_t> joining = tick == 1 ? std::vector<int64_t>{1, 2}
                                               : tick == 3 ? std::vector<int64_t>{3}
                                                           : std::vector<int64_t>{1};
            std::vector<Tokens> joined_sources;
            for (int64_t s : joining) joined_sources.push_back(sources[static_cast<size_t>(s)]);
            std::vector<int64_t> new_rows = tick == 1 ? std::vector<int64_t>{0, 0, 1} : std::vector<int64_t>{0};
            decoder.join(state, encode(weights, joined_sources), new_rows);
            for (int64_t r : new_rows) rows.push_back({joining[static_cast<size_t>(r)], {}, {}});
        }
        // Rows that reached the step limit leave; the row of sentence 1 that
        // joined first is duplicated at tick 4, as a beam would.
        std::vector<int64_t> origins;
        std::vector<RowTrace> kept;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (static_cast<int64_t>(rows[r].fed.size()) == max_steps) continue;
            origins.push_back(static_cast<int64_t>(r));
            kept.push_back(rows[r]);
            if (tick == 4 && r == 1) {
                origins.push_back(static_cast<int64_t>(r));
                kept.push_back(rows[r]);
            }
        }
        if (kept.size() != rows.size() || tick == 4) state.reorder(origins);
        rows = kept;
        if (rows.empty()) break;

        Tokens tokens;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int32_t token = rows[r].fed.empty() ? 2 : static_cast<int32_t>(3 + (tick * 7 + r * 5) % 30);
            tokens.push_back(token);
            rows[r].fed.push_back(token);
        }
        logits.resize(rows.size() * static_cast<size_t>(vocab));
        decoder.step(state, tokens, logits.data());
        for (size_t r = 0; r < rows.size(); ++r) rows[r].logits.push_back(row_of(logits, static_cast<int64_t>(r)));

        for (const RowTrace& row : rows) {
            const EncodedBatch alone = encode(weights, {sources[static_cast<size_t>(row.sentence)]});
            ASSERT_EQ(row.logits.back(), last_logits(alone, 0, row.fed))
                << "sentence " << row.sentence << " at tick " << tick << ", own step " << row.fed.size() - 1;
        }
    }
    EXPECT_EQ(state.step(), 11);  // the last row, joined at tick 6, left after 5 steps
    EXPECT_EQ(state.rows(), 0);
}

TEST_P(TransformerTest, ALongDecodeTouchesCacheForItsLiveStepsOnly) {
    // A sentence joins every third tick and leaves after three steps: forty
    // ticks later the cache has touched memory for four steps of its rows,
    // and the last sentence still decodes exactly as alone.
    DecoderState state = decoder.start(encode(weights, {short_source}), {0}, {2, 8});
    std::vector<int64_t> joined_at = {0};
    std::vector<float> logits(static_cast<size_t>(2 * vocab));
    Tokens last_fed;
    for (int64_t tick = 0; tick < 40; ++tick) {
        if (tick > 0 && tick % 3 == 0) {
            decoder.join(state, encode(weights, {short_source}), {0});
            joined_at.push_back(tick);
        }
        std::vector<int64_t> kept;
        for (int64_t r = 0; r < state.rows(); ++r)
            if (state.row_step(r) < 3) kept.push_back(r);
        if (static_cast<int64_t>(kept.size()) != state.rows()) state.reorder(kept);
        Tokens tokens;
        for (int64_t r = 0; r < state.rows(); ++r)
            tokens.push_back(state.row_step(r) == 0 ? 2 : static_cast<int32_t>(4 + state.row_step(r)));
        if (state.row_step(state.rows() - 1) == 0) last_fed.clear();
        last_fed.push_back(tokens.back());
        decoder.step(state, tokens, logits.data());
    }
    EXPECT_LE(state.cache_steps_touched(), 4);
    EXPECT_EQ(row_of(logits, state.rows() - 1), last_logits(encode(weights, {short_source}), 0, last_fed));
}

TEST_P(TransformerTest, JoinedRowsKeepTheirOwnStepLimit) {
    DecoderState state = decoder.start(encode(weights, {long_source}), {0}, {1, 3});
    std::vector<float> logits(static_cast<size_t>(2 * vocab));
    decoder.step(state, {2}, logits.data());
    EXPECT_THROW(decoder.join(state, encode(weights, {short_source}), {1}), Error);
    EXPECT_EQ(decoder.join(state, encode(weights, {short_source}), {0}), 1);
    EXPECT_EQ(state.row_step(0), 1);
    EXPECT_EQ(state.row_step(1), 0);
    decoder.step(state, {4, 2}, logits.data());
    decoder.step(state, {5, 6}, logits.data());
    // The first row is at its limit: the step is refused before anything moves.
    EXPECT_THROW(decoder.step(state, {7, 8}, logits.data()), Error);
    state.reorder({1});
    decoder.step(state, {8}, logits.data());
    EXPECT_EQ(row_of(logits, 0), last_logits(encode(weights, {short_source}), 0, {2, 6, 8}));
}

TEST_P(TransformerTest, DecodingPastThePositionTableThrows) {
    const EncodedBatch encoded = encode(weights, {short_source});
    DecoderState state = decoder.start(encoded, {0});
    std::vector<float> logits(static_cast<size_t>(vocab));
    for (int64_t s = 0; s < weights.config.max_positions; ++s) decoder.step(state, {2}, logits.data());
    EXPECT_THROW(decoder.step(state, {2}, logits.data()), Error);
    EXPECT_EQ(state.step(), weights.config.max_positions);
}

TEST_P(TransformerTest, BadInputsThrow) {
    const Tokens too_long(static_cast<size_t>(weights.config.max_positions + 1), 4);
    EXPECT_THROW(encode(weights, {too_long}), Error);
    EXPECT_THROW(encode(weights, {{4, static_cast<int32_t>(vocab)}}), Error);

    const EncodedBatch encoded = encode(weights, {short_source});
    EXPECT_THROW(decoder.start(encoded, {1}), Error);
    DecoderState state = decoder.start(encoded, {0});
    std::vector<float> logits(static_cast<size_t>(vocab));
    EXPECT_THROW(decoder.step(state, {-1}, logits.data()), Error);
    EXPECT_THROW(decoder.step(state, {2, 2}, logits.data()), Error);
    EXPECT_THROW(state.reorder({1}), Error);
}

INSTANTIATE_TEST_SUITE_P(ComputeTypes, TransformerTest,
                         testing::Values(ComputeType::float32, ComputeType::int8),
                         [](const testing::TestParamInfo<ComputeType>& info) {
                             return info.param == ComputeType::float32 ? "float32" : "int8";
                         });

struct InconsistentWeights {
    const char* name;
    void (*spoil)(TransformerWeights&);
};

class InconsistentWeightsTest : public testing::TestWithParam<InconsistentWeights> {};

TEST_P(InconsistentWeightsTest, AreRejectedBeforeAnyLayerRuns) {
    test::RandomTransformer model{test::RandomTransformerShape{}, ComputeType::int8, 1};
    GetParam().spoil(model.weights());
    EXPECT_THROW(encode(model.weights(), {short_source}), Error);
    EXPECT_THROW(Decoder{model.weights()}, Error);
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, InconsistentWeightsTest,
    testing::Values(
        InconsistentWeights{"heads_not_dividing_width", [](TransformerWeights& w) { w.config.num_heads = 3; }},
        InconsistentWeights{"projection_narrower_than_vocabulary",
                            [](TransformerWeights& w) { w.projection.out_features -= 1; }},
        InconsistentWeights{"ffn_of_another_width",
                            [](TransformerWeights& w) { w.decoder_layers[1].ffn_out.in_features = 7; }},
        InconsistentWeights{"int8_weights_without_scales",
                            [](TransformerWeights& w) { w.encoder_layers[0].self_attention_qkv.scale = nullptr; }},
        InconsistentWeights{"missing_layer_norm", [](TransformerWeights& w) { w.decoder_norm.beta = nullptr; }},
        InconsistentWeights{"missing_positions", [](TransformerWeights& w) { w.encoder_positions = nullptr; }}),
    [](const testing::TestParamInfo<InconsistentWeights>& info) { return info.param.name; });

}  // namespace
}  // namespace nllb
