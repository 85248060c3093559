/*
 * Converts weight elements between half, bfloat16, float32 and int8 forms. The 16-bit decoders
 * work on bit patterns and serve the array conversion, which picks one by dtype. Quantization
 * handles one row at a time and yields the scale that dequantization needs to undo it, up to
 * rounding.
 */
#include "model/weight_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "error.h"

namespace nllb {

float float16_to_float(uint16_t bits) {
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1F;
    const uint32_t mantissa = bits & 0x3FF;
    uint32_t result = 0;
    if (exponent == 0x1F) {
        result = sign | 0x7F800000u | (mantissa << 13);  // inf or nan
    } else if (exponent != 0) {
        // Rebiases the exponent from 15 to 127, hence 112. For 0x3C00 the exponent 15 becomes 127,
        // giving 0x3F800000, which is 1.0.
        result = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal half: value = mantissa * 2^-24, exact in float32.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign != 0 ? -magnitude : magnitude;
    } else {
        result = sign;
    }
    float value = 0.0f;
    std::memcpy(&value, &result, sizeof value);
    return value;
}

// A bfloat16 is the upper half of a float32, so zero-filling the lower 16 bits is exact, including
// for infinities and NaNs.
float bfloat16_to_float(uint16_t bits) {
    const uint32_t widened = static_cast<uint32_t>(bits) << 16;
    float value = 0.0f;
    std::memcpy(&value, &widened, sizeof value);
    return value;
}

uint16_t float_to_float16(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    // Infinity keeps a zero mantissa, while a NaN gets one fixed mantissa bit so that it cannot
    // turn into infinity; its payload is lost.
    if (magnitude >= 0x7F800000) return static_cast<uint16_t>(sign | 0x7C00 | (magnitude > 0x7F800000 ? 0x200 : 0));
    if (magnitude >= 0x477FF000) return static_cast<uint16_t>(sign | 0x7C00);  // rounds past the largest half
    if (magnitude < 0x38800000) {
        // Subnormal or zero half: round |value| * 2^24 to an integer, ties to even.
        const float scaled = std::ldexp(std::fabs(value), 24);
        // Rounding up to 1024 gives 0x400, which is already the encoding of the smallest normal
        // half.
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(scaled)));
    }
    // Adding 0xFFF plus the lowest kept bit carries only above a tie, or at a tie when that bit is
    // odd. 0x3F801000 rounds down to 0x3C00, and 0x3F803000 rounds up to 0x3C02.
    const uint32_t rounded = magnitude + 0xFFF + ((magnitude >> 13) & 1);
    return static_cast<uint16_t>(sign | ((rounded - 0x38000000) >> 13));
}

void convert_to_float32(DType dtype, const uint8_t* src, int64_t count, float* dst) {
    const size_t n = static_cast<size_t>(count);
    switch (dtype) {
        case DType::float32:
            std::memcpy(dst, src, n * sizeof(float));
            return;
        case DType::float16:
        case DType::bfloat16:
            for (size_t i = 0; i < n; ++i) {
                // Joins the bytes low first, which needs no alignment of src.
                const uint16_t bits = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
                dst[i] = dtype == DType::float16 ? float16_to_float(bits) : bfloat16_to_float(bits);
            }
            return;
        default:
            throw Error("expected a float array, found " + std::string(dtype_name(dtype)));
    }
}

void quantize_row(std::span<const float> row, std::span<int8_t> quantized, float& scale) {
    float amax = 0.0f;
    for (const float w : row) {
        // Checked before the max, since std::max could silently drop a NaN.
        if (!std::isfinite(w)) throw Error("weight is not a finite number");
        amax = std::max(amax, std::fabs(w));
    }
    if (amax == 0.0f) amax = 127.0f;
    scale = 127.0f / amax;
    // A row of subnormals overflows the scale; 0 * inf would then be NaN.
    if (!std::isfinite(scale)) throw Error("weight row too small to quantize");
    for (size_t c = 0; c < row.size(); ++c) {
        // nearbyint rounds half to even in the default rounding mode.
        const float q = std::nearbyint(row[c] * scale);
        // Keeps the range symmetric, so -128 never appears. The row {0.5, -1} gets scale 127 and
        // becomes {64, -127}, as 63.5 rounds to even.
        quantized[c] = static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f));
    }
}

void dequantize_row(std::span<const int8_t> quantized, float scale, std::span<float> row) {
    const float reciprocal = 1.0f / scale;
    for (size_t c = 0; c < row.size(); ++c) row[c] = static_cast<float>(quantized[c]) * reciprocal;
}

}  // namespace nllb
