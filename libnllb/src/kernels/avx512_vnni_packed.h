// The AVX-512 VNNI table's repacked int8 weights and the GEMM over them
// (avx512_vnni_packed.cpp explains the layout). Compiled with the table's
// instruction flags; only avx512_vnni.cpp, which puts them in its table,
// includes this.
#pragma once

#include <cstdint>

#include "kernels/kernels.h"

namespace nllb::kernels::avx512_packed {

// Bytes pack writes for w[n, k]: n rounded up to a panel of 16 rows, times k.
// 0 when the table keeps such a matrix as it is (k not a multiple of 4, or
// wider than 2^16 where int32 sums could wrap).
int64_t packed_bytes(int64_t n, int64_t k);

// Panel p, group g of four inputs, lane j holds w[16p + j][4g .. 4g + 3] + 128
// as unsigned bytes; rows past n hold zero weights. Also writes row_sums_s8's
// sums of w, from the same reads.
void pack(const int8_t* w, int64_t n, int64_t k, uint8_t* packed, int32_t* row_sums);

// Row `row` of the matrix pack took, as it was.
void row(const uint8_t* packed, int64_t k, int64_t row, int8_t* out);

// gemm_s8 over pack's layout: the same outputs, bit for bit.
void gemm(const int8_t* q, const float* inverse_scale, int64_t m, int64_t k, const uint8_t* packed,
          const float* w_scale, int64_t n, const float* bias, Epilogue epilogue, float* y);

}  // namespace nllb::kernels::avx512_packed
