// A loaded NLLB model directory: weights (validated against the config and the
// file), special tokens and vocabulary.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "model/vocabulary.h"
#include "model/weights.h"

namespace nllb {

class Model {
public:
    // Loads model.bin, config.json and shared_vocabulary.json (or .txt) from dir.
    // compute_type defaults to int8 when the file holds int8 weights, float32
    // otherwise; a float model asked for int8 is quantized at load (per row),
    // an int8 model asked for float32 is dequantized. Throws nllb::Error on any
    // missing, malformed, inconsistent or unsupported input.
    static std::unique_ptr<Model> load(const std::filesystem::path& dir,
                                       std::optional<ComputeType> compute_type = {});

    virtual ~Model() = default;

    virtual const TransformerWeights& weights() const = 0;
    virtual const Vocabulary& vocabulary() const = 0;

    // Special token ids from config.json.
    virtual int32_t decoder_start_id() const = 0;  // "</s>" for NLLB
    virtual int32_t eos_id() const = 0;
    virtual int32_t unk_id() const = 0;
};

}  // namespace nllb
