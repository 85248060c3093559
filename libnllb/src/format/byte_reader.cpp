/*
 * Reads integers, strings and byte runs from a buffer by moving one offset forward, with require
 * checking the bytes left before each access. Returned strings and spans are views into that
 * buffer, not copies, so it must outlive them.
 */
#include "format/byte_reader.h"

#include "error.h"

namespace nllb {

void ByteReader::require(uint64_t count, std::string_view what) const {
    // Comparing with the bytes left, not offset_ + count, means a huge count cannot wrap around
    // and pass.
    if (count > remaining()) {
        throw Error("model file truncated: " + std::string(what) + " needs " + std::to_string(count) +
                    " bytes at offset " + std::to_string(offset_) + ", " + std::to_string(remaining()) +
                    " left");
    }
}

uint8_t ByteReader::read_u8(std::string_view what) {
    require(1, what);
    return bytes_[offset_++];
}

uint16_t ByteReader::read_u16(std::string_view what) {
    require(2, what);
    const uint16_t value = static_cast<uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return value;
}

uint32_t ByteReader::read_u32(std::string_view what) {
    require(4, what);
    uint32_t value = 0;
    // Goes from the last byte to the first, so the first ends up lowest: 78 56 34 12 gives
    // 0x12345678 on any host.
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[offset_ + static_cast<size_t>(i)];
    offset_ += 4;
    return value;
}

std::string_view ByteReader::read_string(std::string_view what) {
    const uint16_t length = read_u16(what);
    // The length field is already consumed, hence the - 2 to report where it began.
    if (length == 0) throw Error("invalid " + std::string(what) + ": string length 0 at offset " + std::to_string(offset_ - 2));
    const auto bytes = read_bytes(length, what);
    if (bytes[length - 1] != 0) throw Error("invalid " + std::string(what) + ": string is not NUL-terminated");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), length - 1u);
    if (text.find('\0') != std::string_view::npos) throw Error("invalid " + std::string(what) + ": embedded NUL");
    return text;
}

std::span<const uint8_t> ByteReader::read_bytes(uint64_t count, std::string_view what) {
    require(count, what);
    const auto view = bytes_.subspan(offset_, static_cast<size_t>(count));
    offset_ += static_cast<size_t>(count);
    return view;
}

}  // namespace nllb
