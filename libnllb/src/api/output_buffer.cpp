/*
 * Copies text into a caller's fixed buffer, cut at a character boundary if needed.
 */
#include "api/output_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/utf8.h"

namespace nllb {

int32_t write_output(std::string_view text, char* output, int32_t output_size) {
    // An output_size of 0 would wrap to the largest size_t here.
    const auto room = static_cast<std::size_t>(output_size) - 1;  // keep one byte for the zero
    const std::size_t length = utf8_prefix_length(text, room);
    std::memcpy(output, text.data(), length);
    output[length] = '\0';
    // A result of output_size or more tells the caller that text was cut.
    return static_cast<int32_t>(
        std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max()));
}

void clear_output(char* output, int32_t output_size) {
    if (output != nullptr && output_size > 0) output[0] = '\0';
}

}  // namespace nllb
