/*
 * Maps element types to their byte width and printable name, with a fallback for values outside
 * the enumeration.
 */
#include "format/dtype.h"

namespace nllb {

size_t dtype_size(DType dtype) {
    switch (dtype) {
        case DType::float32: case DType::int32: return 4;
        case DType::int16: case DType::float16: case DType::bfloat16: return 2;
        case DType::int8: return 1;
    }
    // Reached when a raw id cast to DType matches no enumerator, for example 6.
    return 0;
}

std::string_view dtype_name(DType dtype) {
    switch (dtype) {
        case DType::float32: return "float32";
        case DType::int8: return "int8";
        case DType::int16: return "int16";
        case DType::int32: return "int32";
        case DType::float16: return "float16";
        case DType::bfloat16: return "bfloat16";
    }
    return "unknown";
}

}  // namespace nllb
