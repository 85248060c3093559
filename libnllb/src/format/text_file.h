// Whole small files (config, vocabulary) read into memory with a size cap, so a
// hostile multi-gigabyte "config.json" is refused instead of loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace nllb {

inline constexpr uint64_t max_text_file_bytes = 256ull << 20;

// Throws nllb::Error when the file is missing, unreadable or larger than max_bytes.
std::string read_text_file(const std::filesystem::path& path, uint64_t max_bytes = max_text_file_bytes);

}  // namespace nllb
