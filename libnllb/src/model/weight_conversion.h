// Element conversions between the stored and the computed weight types
// (docs/model-format.md, Weight quantization for the int8 rules).
#pragma once

#include <cstdint>
#include <span>

#include "format/dtype.h"

namespace nllb {

float float16_to_float(uint16_t bits);
float bfloat16_to_float(uint16_t bits);
uint16_t float_to_float16(float value);  // round to nearest even; used by tests and the writer

// Converts count elements of a float-typed array (float32, float16, bfloat16;
// src may be unaligned) to float32. Throws nllb::Error for other dtypes.
void convert_to_float32(DType dtype, const uint8_t* src, int64_t count, float* dst);

// Per-row symmetric quantization: scale = 127 / max|row| (1 when the row is all
// zeros), q = round-half-even(w * scale). Throws on non-finite weights.
void quantize_row(std::span<const float> row, std::span<int8_t> quantized, float& scale);

// w = float(q) * (1 / scale), the reciprocal rounded to float32 first.
void dequantize_row(std::span<const int8_t> quantized, float scale, std::span<float> row);

}  // namespace nllb
