// tests/data/tiny-nllb/golden.json as the decoding tests use it, and the
// fixture models loaded once per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "decoding/search.h"
#include "model/model.h"

namespace nllb::test {

struct GoldenResult {
    std::vector<int32_t> ids;
    float score = 0.0f;
};

struct GoldenCase {
    std::string id;
    std::vector<int32_t> source_ids;
    int32_t target_language = 0;
    // Keyed by results label ("model-f32", "model-int8") then mode.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, GoldenResult>>>> results;
    // Raw logits of the first greedy steps of the float32 model (c01, c08 only).
    std::vector<std::vector<float>> float32_first_logits;

    const GoldenResult& result(const std::string& label, const std::string& mode) const;
};

struct DecodingMode {
    std::string name;
    int beam_size;
};
inline void PrintTo(const DecodingMode& mode, std::ostream* out) { *out << mode.name; }

const std::vector<GoldenCase>& golden_cases();
const std::vector<DecodingMode>& decoding_modes();
int golden_max_decoding_length();

std::filesystem::path fixture_dir();

// A fixture model directory loaded with a compute type, cached for the process.
const Model& fixture_model(const std::string& directory, ComputeType compute_type);

}  // namespace nllb::test
