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

    // Gives the pages lying wholly inside [data, data + size) back to the
    // system: for bytes that were converted into memory of their own, whose
    // pages would otherwise stay resident beside the copy. Reading them again
    // is still correct (they come back from the file), only slower.
    void release(const uint8_t* data, size_t size) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace nllb
