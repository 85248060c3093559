// A random model with the names, shapes, attributes and vocabulary layout of an
// NLLB-200 conversion, of any size, for tests and benchmarks. The weights are
// a deterministic function of the seed and produced array by array while
// writing, so even a 600M-shaped model never sits in memory whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/model_writer.h"

namespace nllb {

struct RandomModelShape {
    int64_t encoder_layers = 2;
    int64_t decoder_layers = 2;
    int64_t d_model = 64;
    int64_t num_heads = 4;
    int64_t ffn_dim = 128;
    int64_t vocab_size = 420;  // specials + pieces + language codes + <mask> + 2 padding words
    int64_t max_positions = 256;
    int64_t language_codes = 16;
    uint64_t seed = 1;
};

// The shape of NLLB-200-distilled-600M.
RandomModelShape nllb_600m_shape();

// Arrays of the model (views into nothing: all produced on demand), without the
// three NLLB aliases, which random_model_aliases() declares.
std::vector<WriterArray> random_model_arrays(const RandomModelShape& shape);
std::vector<Alias> random_model_aliases();
// <s> <pad> </s> <unk>, pieces, language codes, <mask>, madeupword0, madeupword1.
std::vector<std::string> random_model_vocabulary(const RandomModelShape& shape);

// The fairseq sinusoid table without its first two rows (docs/model-format.md,
// Embeddings and positions).
std::vector<float> sinusoid_positions(int64_t rows, int64_t d_model);

void write_random_model(const std::filesystem::path& dir, const RandomModelShape& shape, bool quantize_int8);

}  // namespace nllb
