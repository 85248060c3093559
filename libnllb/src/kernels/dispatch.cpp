// The single place where the kernel table is chosen. Only the reference table
// exists for now; CPU-specific tables will be picked here by feature detection.
#include "kernels/kernels.h"

namespace nllb::kernels {

const KernelTable& active() {
    static const KernelTable& chosen = reference();
    return chosen;
}

}  // namespace nllb::kernels
