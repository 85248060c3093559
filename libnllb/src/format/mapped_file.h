// A whole file mapped read-only into memory; unmapped when the object dies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace nllb {

class MappedFile {
public:
    // Throws nllb::Error when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace nllb
