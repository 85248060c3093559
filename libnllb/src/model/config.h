// The options of a model directory's config.json (docs/model-format.md, config.json).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nllb {

struct ModelConfig {
    std::string bos_token = "<s>";
    std::string eos_token = "</s>";
    std::string unk_token = "<unk>";
    std::string decoder_start_token = "</s>";
    bool add_source_bos = false;
    bool add_source_eos = false;
    float layer_norm_epsilon = 1e-5f;  // null in the file means LayerNorm's 1e-5
};

// Keys absent from the file keep the NLLB values above; unknown keys are
// ignored. Wrong types, an unsupported option or invalid JSON throw nllb::Error.
ModelConfig parse_model_config(std::string_view json_text);
ModelConfig load_model_config(const std::filesystem::path& config_json);

}  // namespace nllb
