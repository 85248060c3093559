// Element types of model.bin arrays; the numeric values are the file's dtype ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nllb {

enum class DType : uint8_t { float32 = 0, int8 = 1, int16 = 2, int32 = 3, float16 = 4, bfloat16 = 5 };

// Bytes per element; 0 for an id that is not a known dtype.
size_t dtype_size(DType dtype);
std::string_view dtype_name(DType dtype);

}  // namespace nllb
