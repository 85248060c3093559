// Buffers a loaded model owns for weights that cannot be used in place from
// the mapped file (converted, quantized, dequantized or realigned arrays, and the int8
// weights' row sums and repacked copies).
// Pointers handed out stay valid for the life of the OwnedArrays.
#pragma once

#include <cstdint>
#include <vector>

#include "memory/large_array.h"

namespace nllb {

class OwnedArrays {
public:
    float* floats(size_t count) { return float_blocks_.emplace_back(count).get(); }
    int8_t* int8s(size_t count) { return int8_blocks_.emplace_back(count).get(); }
    uint8_t* uint8s(size_t count) { return uint8_blocks_.emplace_back(count).get(); }
    int32_t* int32s(size_t count) { return int32_blocks_.emplace_back(count).get(); }

private:
    std::vector<LargeArray<float>> float_blocks_;
    std::vector<LargeArray<int8_t>> int8_blocks_;
    std::vector<LargeArray<uint8_t>> uint8_blocks_;
    std::vector<LargeArray<int32_t>> int32_blocks_;
};

}  // namespace nllb
