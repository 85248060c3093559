// Shared pieces of the C ABI tests: fixture paths, golden cases, and a call
// wrapper that checks the output buffer was never overrun.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nllb/nllb.h"

namespace nllb_test {

inline const std::filesystem::path fixture_root =
    std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

inline std::string model_dir(const std::string& name) { return (fixture_root / name).string(); }
inline std::string spm_file() { return (fixture_root / "spm.model").string(); }

inline const nlohmann::json& golden() {
    static const nlohmann::json data = [] {
        std::ifstream file(fixture_root / "golden.json");
        return nlohmann::json::parse(file);
    }();
    return data;
}

struct CallResult {
    int32_t status = 0;
    std::string text;
};

// Calls nllb_translate_with_options with a buffer of output_size bytes
// followed by guard bytes, and fails the test when a guard byte changed or the
// result is not zero-terminated inside the buffer.
inline CallResult translate(void* handle, const char* text, const char* source,
                            const char* target, const nllb_options* options,
                            int32_t output_size = 4096) {
    constexpr char guard = '\x5A';
    constexpr std::size_t guard_bytes = 32;
    std::vector<char> memory(static_cast<std::size_t>(output_size) + guard_bytes, guard);
    CallResult result;
    result.status = nllb_translate_with_options(handle, text, source, target, options,
                                                memory.data(), output_size);
    for (std::size_t i = static_cast<std::size_t>(output_size); i < memory.size(); ++i) {
        EXPECT_EQ(memory[i], guard) << "wrote past the buffer at byte " << i;
    }
    const auto length = strnlen(memory.data(), static_cast<std::size_t>(output_size));
    EXPECT_LT(length, static_cast<std::size_t>(output_size)) << "no zero byte in the buffer";
    result.text.assign(memory.data(), length);
    return result;
}

// One loaded int8 fixture model per test.
class LoadedInt8Model : public ::testing::Test {
protected:
    void SetUp() override {
        handle = nllb_init(model_dir("model-int8").c_str(), spm_file().c_str());
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override { nllb_uninit(handle); }

    void* handle = nullptr;
};

inline nllb_options options_for(int beam_size, int max_decoding_length) {
    nllb_options options;
    nllb_options_defaults(&options, sizeof options);
    options.beam_size = beam_size;
    options.max_decoding_length = max_decoding_length;
    options.split_sentences = 0;
    return options;
}

}  // namespace nllb_test
