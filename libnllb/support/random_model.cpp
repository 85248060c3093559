/*
 * Builds a synthetic model from a shape: a vocabulary, the full set of arrays and the aliases
 * between shared ones, then hands them to the model directory writer. Array values are not stored
 * but described by callbacks that compute them when the writer asks. Each random callback starts
 * its generator afresh from the array's name and the shape's seed, so repeated calls give
 * identical bytes and adding an array does not change the others. The vocabulary and the embedding
 * matrix take their length from the same shape field and so agree.
 */
#include "support/random_model.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "error.h"

namespace nllb {

namespace {

// The SplitMix64 generator: state advances by a fixed step, and the result is a scrambled copy of
// it. The caller's state is changed, so successive calls differ, while an equal starting state
// repeats the sequence.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a over the name with the seed mixed into the start value. The cast to unsigned char gives
// non-ASCII bytes the same hash whether plain char is signed or not.
uint64_t name_seed(const std::string& name, uint64_t seed) {
    uint64_t hash = 0xCBF29CE484222325ull ^ seed;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return hash;
}

// Uniform values center ± spread, a function of the array's name and the seed only.
WriterArray random_floats(const std::string& name, std::vector<int64_t> shape, uint64_t seed, float center,
                          float spread) {
    WriterArray array{name, DType::float32, std::move(shape), {}, {}};
    // Everything is captured by value because the callback runs after this function has returned,
    // when the caller's name string may be gone.
    array.produce = [name, seed, center, spread](std::span<uint8_t> bytes) {
        uint64_t state = name_seed(name, seed);
        const size_t count = bytes.size() / sizeof(float);
        const auto value_of = [&](uint32_t bits24) {
            // A float holds 24-bit integers exactly, so nothing rounds up to 1. Input 0 gives
            // center - spread, and 0x800000 gives 0.5 and thus center itself.
            const float unit = static_cast<float>(bits24) * (1.0f / 16777216.0f);  // [0, 1)
            return center + spread * (2.0f * unit - 1.0f);
        };
        // Two 24-bit draws per 64-bit step: the generator dominates the writing time.
        for (size_t i = 0; i < count; i += 2) {
            // The two draws use bits 40 to 63 and bits 8 to 31, which do not overlap.
            const uint64_t bits = splitmix(state);
            const float pair[2] = {value_of(static_cast<uint32_t>(bits >> 40)),
                                   value_of(static_cast<uint32_t>(bits >> 8) & 0xFFFFFF)};
            // With an odd count the last pair is cut to one value: for 5 floats, i = 4 copies
            // min(2, 1) = 1.
            std::memcpy(bytes.data() + i * sizeof(float), pair, std::min<size_t>(2, count - i) * sizeof(float));
        }
    };
    return array;
}

// A rank 0 array holding one value. T must be as wide as dtype, because the buffer is sized from
// dtype while the copy takes sizeof value bytes.
template <typename T>
WriterArray scalar(const std::string& name, DType dtype, T value) {
    WriterArray array{name, dtype, {}, {}, {}};
    array.produce = [value](std::span<uint8_t> bytes) { std::memcpy(bytes.data(), &value, sizeof value); };
    return array;
}

// Real FLORES-200 codes first (the fixture's), then ISO private-use codes.
const char* const known_language_codes[] = {"arb_Arab", "deu_Latn", "eng_Latn", "fra_Latn", "ita_Latn", "jpn_Jpan",
                                            "kor_Hang", "nld_Latn", "pol_Latn", "por_Latn", "rus_Cyrl", "spa_Latn",
                                            "tur_Latn", "ukr_Cyrl", "zho_Hans", "zho_Hant"};

// Writes n, which must not be negative, in base 26 with a as zero: 0 is "a", 25 is "z", 26 is
// "ba". Different numbers give different strings, which keeps the pieces distinct.
std::string base26(int64_t n) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n > 0);
    return text;
}

}  // namespace

// These sizes give 1024 / 16 = 64 dimensions per head and 256206 - 202 - 7 = 255997 ordinary
// pieces. The seed keeps its default.
RandomModelShape nllb_600m_shape() {
    RandomModelShape shape;
    shape.encoder_layers = 12;
    shape.decoder_layers = 12;
    shape.d_model = 1024;
    shape.num_heads = 16;
    shape.ffn_dim = 4096;
    shape.vocab_size = 256206;
    shape.max_positions = 1024;
    shape.language_codes = 202;
    return shape;
}

std::vector<float> sinusoid_positions(int64_t rows, int64_t d_model) {
    const int64_t half = d_model / 2;
    std::vector<float> table(static_cast<size_t>(rows * d_model), 0.0f);
    // The step below divides by half - 1, so half must be at least 2.
    if (half < 2) throw Error("d_model too small for a sinusoid table");
    // The step is rounded from double once; the rest is float32, as the table
    // was computed in the original model code.
    const float step = static_cast<float>(std::log(10000.0) / static_cast<double>(half - 1));
    for (int64_t p = 0; p < rows; ++p) {
        // Each row holds all sines first and then all cosines, not alternating pairs. Frequencies
        // fall geometrically from 1 to about 1/10000: for d_model 8, half is 4 and they are near
        // 1, 0.0464, 0.00215 and 0.0001. An odd d_model leaves the last column zero.
        for (int64_t j = 0; j < half; ++j) {
            const float frequency = std::exp(static_cast<float>(j) * -step);
            // Positions count from 2, so row 0 holds the values for angle 2 * frequency.
            const float angle = static_cast<float>(p + 2) * frequency;
            table[static_cast<size_t>(p * d_model + j)] = std::sin(angle);
            table[static_cast<size_t>(p * d_model + half + j)] = std::cos(angle);
        }
    }
    return table;
}

std::vector<std::string> random_model_vocabulary(const RandomModelShape& shape) {
    const int64_t pieces = shape.vocab_size - shape.language_codes - 7;
    if (pieces < 1 || shape.language_codes < 1) throw Error("vocabulary too small for its language codes");
    std::vector<std::string> tokens = {"<s>", "<pad>", "</s>", "<unk>"};
    tokens.reserve(static_cast<size_t>(shape.vocab_size));
    for (int64_t i = 0; i < pieces; ++i) {
        // Index 0 gives "a" with the word-start mark, index 5 gives "f" plus é, index 7 gives "h"
        // plus U+1F600. The additions make the JSON writer use both of its non-ASCII paths.
        std::string piece = (i % 2 == 0 ? "\xE2\x96\x81" : "") + base26(i);  // "▁" starts a word
        if (i % 97 == 5) piece += "\xC3\xA9";          // é: a \u escape in the file
        if (i % 389 == 7) piece += "\xF0\x9F\x98\x80";  // U+1F600: a surrogate pair
        tokens.push_back(std::move(piece));
    }
    for (int64_t i = 0; i < shape.language_codes; ++i) {
        if (i < static_cast<int64_t>(std::size(known_language_codes))) {
            tokens.emplace_back(known_language_codes[i]);
        } else {
            const int64_t n = i - static_cast<int64_t>(std::size(known_language_codes));
            // Two letters after q give 20 * 26 = 520 codes, from "qaa_Latn" at n = 0 to "qtz_Latn"
            // at n = 519. From 520 on the letters repeat, so the number is added to keep codes
            // distinct: "qaa_Zzzz520".
            tokens.push_back(std::string("q") + static_cast<char>('a' + n / 26 % 20) + static_cast<char>('a' + n % 26) +
                             "_" + (n < 520 ? "Latn" : "Zzzz" + std::to_string(n)));
        }
    }
    tokens.emplace_back("<mask>");
    tokens.emplace_back("madeupword0");
    tokens.emplace_back("madeupword1");
    return tokens;
}

// The names on the left must not appear in random_model_arrays and those on the right must, or the
// writer refuses the alias. Renaming an array there means changing it here too.
std::vector<Alias> random_model_aliases() {
    return {{"decoder/projection/weight", "decoder/embeddings/weight"},
            {"encoder/embeddings_0/weight", "decoder/embeddings/weight"},
            {"encoder/position_encodings/encodings", "decoder/position_encodings/encodings"}};
}

std::vector<WriterArray> random_model_arrays(const RandomModelShape& shape) {
    const int64_t d = shape.d_model, f = shape.ffn_dim, e = shape.vocab_size, p = shape.max_positions;
    // d of at least 4 is what sinusoid_positions needs, and failing here is earlier than in its
    // callback, which runs only once the file is being written.
    if (d < 4 || shape.num_heads < 1 || d % shape.num_heads != 0 || f < 1 || e < 1 || p < 1 ||
        shape.encoder_layers < 1 || shape.decoder_layers < 1)
        throw Error("invalid random model shape");
    const uint64_t seed = shape.seed;
    std::vector<WriterArray> arrays;
    const auto linear = [&](const std::string& prefix, int64_t out, int64_t in) {
        // The spread shrinks with the number of inputs, which keeps the sums over a row from
        // growing with the width: 1024 inputs give 1/32.
        const float spread = 1.0f / std::sqrt(static_cast<float>(in));
        arrays.push_back(random_floats(prefix + "/weight", {out, in}, seed, 0.0f, spread));
        arrays.push_back(random_floats(prefix + "/bias", {out}, seed, 0.0f, 0.05f));
    };
    const auto norm = [&](const std::string& prefix) {
        // Scales lie around 1 and offsets around 0, so each normalization stays close to neutral.
        // Neither name ends in "weight", so both stay float32 when the model is quantized.
        arrays.push_back(random_floats(prefix + "/gamma", {d}, seed, 1.0f, 0.1f));
        arrays.push_back(random_floats(prefix + "/beta", {d}, seed, 0.0f, 0.05f));
    };
    const float sqrt_d = std::sqrt(static_cast<float>(d));
    for (const std::string side : {"encoder", "decoder"}) {
        const int64_t layers = side == "encoder" ? shape.encoder_layers : shape.decoder_layers;
        for (int64_t i = 0; i < layers; ++i) {
            const std::string l = side + "/layer_" + std::to_string(i) + "/";
            norm(l + "self_attention/layer_norm");
            // Self-attention packs three outputs of width d into one matrix, while the decoder's
            // attention block splits the same total into d and 2 * d.
            linear(l + "self_attention/linear_0", 3 * d, d);
            linear(l + "self_attention/linear_1", d, d);
            if (side == "decoder") {
                norm(l + "attention/layer_norm");
                linear(l + "attention/linear_0", d, d);
                linear(l + "attention/linear_1", 2 * d, d);
                linear(l + "attention/linear_2", d, d);
            }
            norm(l + "ffn/layer_norm");
            linear(l + "ffn/linear_0", f, d);
            linear(l + "ffn/linear_1", d, f);
        }
        norm(side + "/layer_norm");
        arrays.push_back(scalar(side + "/activation", DType::int8, int8_t{0}));
        arrays.push_back(scalar(side + "/num_heads", DType::int16, static_cast<int16_t>(shape.num_heads)));
        arrays.push_back(scalar(side + "/pre_norm", DType::int8, int8_t{1}));
        // The factor is the square root of d, for example 32 for d = 1024.
        arrays.push_back(scalar(side + "/scale_embeddings", DType::float32, sqrt_d));
    }
    arrays.push_back(scalar("encoder/embeddings_merge", DType::int8, int8_t{0}));
    arrays.push_back(scalar("encoder/multi_query_attention", DType::int8, int8_t{0}));
    arrays.push_back(scalar("decoder/alibi", DType::int8, int8_t{0}));
    arrays.push_back(scalar("decoder/alibi_use_positive_positions", DType::int8, int8_t{0}));
    arrays.push_back(scalar("decoder/scale_alibi", DType::int8, int8_t{0}));
    arrays.push_back(scalar("decoder/alignment_heads", DType::int16, int16_t{1}));
    arrays.push_back(scalar("decoder/alignment_layer", DType::int16, int16_t{-1}));
    arrays.push_back(scalar("decoder/start_from_zero_embedding", DType::int8, int8_t{0}));
    // By far the largest array: the 600M shape needs 256206 * 1024 * 4 bytes, about 1.05 GB, which
    // exists only while produce fills the writer's buffer.
    arrays.push_back(random_floats("decoder/embeddings/weight", {e, d}, seed, 0.0f, 1.0f));
    WriterArray positions{"decoder/position_encodings/encodings", DType::float32, {p, d}, {}, {}};
    // The whole table is computed again on each call and freed afterwards; its p * d floats match
    // the byte count the writer derives from the shape.
    positions.produce = [p, d](std::span<uint8_t> bytes) {
        const auto table = sinusoid_positions(p, d);
        std::memcpy(bytes.data(), table.data(), bytes.size());
    };
    arrays.push_back(std::move(positions));
    return arrays;
}

// With comparison switched off each array is produced just once. The shared arrays still become
// aliases because they are declared by name.
void write_random_model(const std::filesystem::path& dir, const RandomModelShape& shape, bool quantize_int8) {
    ModelWriterOptions options;
    options.quantize_int8 = quantize_int8;
    options.declared_aliases = random_model_aliases();
    options.alias_identical_arrays = false;  // every random array differs; the aliases are declared
    write_model_directory(dir, random_model_arrays(shape), random_model_vocabulary(shape), ModelConfig{}, options);
}

}  // namespace nllb
