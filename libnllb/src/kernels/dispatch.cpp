// The single place where the kernel table is chosen: the fastest one the CPU
// can run, unless NLLB_KERNELS or a test asks for another.
#include <atomic>
#include <cstdlib>

#include "kernels/kernels.h"
#include "kernels/tables.h"

namespace nllb::kernels {
namespace {

// All four features must be present, since the table's files are compiled with these instructions;
// a CPU with AVX-512F but no VNNI falls through to the next candidate.
bool cpu_has_avx512_vnni() {
#if defined(__x86_64__) && defined(NLLB_HAVE_X86_KERNELS)
    // Fills the feature data the checks below read, which matters if a static initialiser gets
    // here before the runtime's own constructors.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(NLLB_HAVE_X86_KERNELS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Both members are plain function pointers, so building the list runs nothing; table is called
// only once supported has returned true.
struct Candidate {
    const char* name;
    bool (*supported)();
    const KernelTable& (*table)();
};

bool always() { return true; }

// Fastest first.
const Candidate candidates[] = {
#if defined(NLLB_HAVE_X86_KERNELS)
    {.name = "avx512_vnni", .supported = cpu_has_avx512_vnni, .table = avx512_vnni_table},
    {.name = "avx2", .supported = cpu_has_avx2, .table = avx2_table},
#endif
    {.name = "reference", .supported = always, .table = reference},
};

const KernelTable& initial_table() {
    // An unknown or unsupported name gives null here and falls through to the CPU's own choice.
    if (const char* requested = std::getenv("NLLB_KERNELS")) {
        if (const KernelTable* table = find_table(requested)) return *table;
    }
    for (const Candidate& candidate : candidates)
        if (candidate.supported()) return candidate.table();
    return reference();
}

std::atomic<const KernelTable*>& current() {
    // Initialised on first use, under the language's thread-safe static rule, so the environment
    // is read once even if select comes first.
    static std::atomic<const KernelTable*> table{&initial_table()};
    return table;
}

}  // namespace

const KernelTable& active() { return *current().load(std::memory_order_relaxed); }

// Names match exactly, case included.
const KernelTable* find_table(const std::string& name) {
    for (const Candidate& candidate : candidates)
        if (name == candidate.name && candidate.supported()) return &candidate.table();
    return nullptr;
}

bool select(const std::string& name) {
    // Looked up before the store, so a failure leaves the active table unchanged.
    const KernelTable* table = find_table(name);
    if (!table) return false;
    current().store(table, std::memory_order_relaxed);
    return true;
}

std::vector<std::string> available_tables() {
    std::vector<std::string> names;
    for (const Candidate& candidate : candidates)
        if (candidate.supported()) names.emplace_back(candidate.name);
    return names;
}

}  // namespace nllb::kernels
