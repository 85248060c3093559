// The per-instruction-set kernel tables, each defined in a file compiled with
// that instruction set's flags. Only dispatch.cpp and the tests name them, and
// only after checking that the CPU has the instructions.
#pragma once

#include "kernels/kernels.h"

namespace nllb::kernels {

const KernelTable& avx512_vnni_table();
const KernelTable& avx2_table();

}  // namespace nllb::kernels
