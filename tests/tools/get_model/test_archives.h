// Zip archives written with libzip for the tests, from the tiny fixture model,
// and byte patches that make an archive lie.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace nllb::testing {

inline const std::filesystem::path tiny_nllb = std::filesystem::path(NLLB_TEST_DATA_DIR) / "tiny-nllb";

struct ArchiveEntry {
    std::string name;  // ending in "/" for a folder
    std::string bytes;
    bool stored = false;   // kept uncompressed, so that its bytes can be found and changed
    std::uint32_t unix_mode = 0;  // file type and permissions, 0: none recorded
};

inline std::string zip_bytes(const std::vector<ArchiveEntry>& entries) {
    const TempDir dir;
    const auto path = dir / "archive.zip";
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const ArchiveEntry& entry : entries) {
        zip_int64_t index = 0;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index >= 0 && entry.stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        }
        if (index < 0) throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
        if (entry.unix_mode != 0)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
    return read_file_bytes(path);
}

// The tiny model's files under folder/, as a converter's archive holds them.
inline std::vector<ArchiveEntry> model_entries(const std::string& folder = "nllb-200_600M_int8_ct2/") {
    std::vector<ArchiveEntry> entries{{folder, ""}};
    for (const char* name : {"config.json", "model.bin", "shared_vocabulary.json"})
        entries.push_back({folder + name, read_file_bytes(tiny_nllb / "model-int8" / name)});
    return entries;
}

inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Writes size as the uncompressed size the local and the central header of
// entry name declare.
inline void declare_size(std::string& zip, const std::string& name, std::uint32_t size) {
    int patched = 0;
    for (const auto& [signature, name_at, size_at] :
         {std::tuple{std::string("PK\3\4"), 30, 22}, std::tuple{std::string("PK\1\2"), 46, 24}}) {
        for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
            if (zip.compare(at + name_at, name.size(), name) != 0) continue;
            put_le32(zip, at + size_at, size);
            ++patched;
        }
    }
    if (patched != 2) throw std::runtime_error("entry headers of " + name + " not found");
}

// Changes one byte in the middle of a stored entry's data.
inline void corrupt(std::string& zip, const std::string& stored_bytes) {
    const std::size_t at = zip.find(stored_bytes);
    if (at == std::string::npos) throw std::runtime_error("stored bytes not found");
    zip[at + stored_bytes.size() / 2] ^= 0x55;
}

}  // namespace nllb::testing
