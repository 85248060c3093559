// The tiny fixture's int8 model, loaded once per test program, for the tests
// that call the library's C++ Translator directly.
#pragma once

#include <filesystem>
#include <memory>

#include "api/translator.h"

namespace nllb::test {

inline const std::filesystem::path& tiny_fixture() {
    static const std::filesystem::path root = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";
    return root;
}

inline const Translator& tiny_translator() {
    static const auto loaded =
        std::make_unique<Translator>(tiny_fixture() / "model-int8", tiny_fixture() / "spm.model");
    return *loaded;
}

}  // namespace nllb::test
