// Builds TransformerWeights from a parsed model.bin: looks up every variable of
// an NLLB Transformer (docs/model-format.md, Array names), checks the shapes against each
// other, reads the scalar attributes and converts arrays to the compute type.
#pragma once

#include <optional>

#include "format/model_file.h"
#include "model/owned_arrays.h"
#include "model/weights.h"

namespace nllb {

// vocab_size: the vocabulary's size, which the embeddings must match.
// compute_type: defaults to int8 when the embeddings are stored as int8.
// Arrays are views into file's bytes or into storage. Throws nllb::Error.
TransformerWeights load_transformer_weights(const ModelFile& file, int64_t vocab_size,
                                            std::optional<ComputeType> compute_type, OwnedArrays& storage);

}  // namespace nllb
