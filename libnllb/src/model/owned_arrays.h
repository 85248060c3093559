// Buffers a loaded model owns for weights that cannot be used in place from
// the mapped file (converted, quantized, dequantized or realigned arrays).
// Pointers handed out stay valid for the life of the OwnedArrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nllb {

class OwnedArrays {
public:
    float* floats(size_t count) {
        float_blocks_.push_back(std::make_unique_for_overwrite<float[]>(count));
        return float_blocks_.back().get();
    }
    int8_t* int8s(size_t count) {
        int8_blocks_.push_back(std::make_unique_for_overwrite<int8_t[]>(count));
        return int8_blocks_.back().get();
    }

private:
    std::vector<std::unique_ptr<float[]>> float_blocks_;
    std::vector<std::unique_ptr<int8_t[]>> int8_blocks_;
};

}  // namespace nllb
