// The C ABI's output contract: never write past the caller's buffer, always
// leave zero-terminated valid UTF-8, report the full length like snprintf.
#pragma once

#include <cstdint>
#include <string_view>

namespace nllb {

// Writes as much of text (valid UTF-8) as fits in output[0 .. output_size-1]
// without splitting a character, then a zero byte. Returns text's full byte
// length (capped at INT32_MAX). output must be non-null and output_size > 0.
int32_t write_output(std::string_view text, char* output, int32_t output_size);

// Leaves an empty string in output when there is room for one.
void clear_output(char* output, int32_t output_size);

}  // namespace nllb
