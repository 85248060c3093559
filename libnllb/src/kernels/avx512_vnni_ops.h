// Small operations the AVX-512 VNNI table's files share. Included only by
// files compiled with that table's instruction flags; internal linkage, like
// kernels/gemm_blocking.h, so that no copy meets code built for another set.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace nllb::kernels {
namespace {

// The first `remaining` of a vector's 64 bytes or 16 lanes (all of them past that).
inline __mmask64 byte_mask(int64_t remaining) {
    return remaining >= 64 ? ~__mmask64{0} : (__mmask64{1} << remaining) - 1;
}
inline __mmask16 lane_mask(int64_t remaining) {
    return remaining >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << remaining) - 1);
}

// acc + Σ of four unsigned-by-signed byte products per int32 lane. Written as
// the instruction itself because GCC 12 gives the intrinsic an untied
// accumulator and then copies every accumulator of a register tile on each
// step, as many moves as multiply-adds.
inline __m512i dpbusd(__m512i acc, __m512i unsigned_bytes, __m512i signed_bytes) {
    asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(unsigned_bytes), "v"(signed_bytes));
    return acc;
}

}  // namespace
}  // namespace nllb::kernels
