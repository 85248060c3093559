// A bounds-checked little-endian cursor over untrusted bytes. Every read checks
// the bytes left first and throws nllb::Error naming what was being read, so a
// truncated or hostile file can never make the parser read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nllb {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t offset() const { return offset_; }
    size_t remaining() const { return bytes_.size() - offset_; }
    bool at_end() const { return offset_ == bytes_.size(); }

    uint8_t read_u8(std::string_view what);
    uint16_t read_u16(std::string_view what);
    uint32_t read_u32(std::string_view what);
    // The file's string: u16 length counting a final NUL, the bytes, then the NUL.
    std::string_view read_string(std::string_view what);
    // A view of the next count bytes (no alignment guarantee).
    std::span<const uint8_t> read_bytes(uint64_t count, std::string_view what);

private:
    void require(uint64_t count, std::string_view what) const;

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

}  // namespace nllb
