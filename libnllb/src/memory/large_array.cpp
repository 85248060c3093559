#include "memory/large_array.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nllb::detail {

namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;
}

#if defined(__linux__)

LargeMapping acquire_large(std::size_t bytes) {
    if (bytes == 0) return {};
    if (bytes < huge_page) {
        void* data = std::calloc(bytes, 1);
        if (!data) throw std::bad_alloc();
        return {data, nullptr, 0};
    }
    // Mapped with a huge page of slack so that the array can start on a huge
    // page boundary; the slack is never touched, so it costs address space only.
    if (bytes > SIZE_MAX - huge_page) throw std::bad_alloc();
    const std::size_t mapped = bytes + huge_page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (address + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
    // Advice only: without transparent huge pages the mapping keeps small pages.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return {reinterpret_cast<void*>(aligned), base, mapped};
}

void release_large(LargeMapping mapping) noexcept {
    if (mapping.base)
        munmap(mapping.base, mapping.mapped);
    else
        std::free(mapping.data);
}

#else

LargeMapping acquire_large(std::size_t bytes) {
    if (bytes == 0) return {};
    void* data = std::calloc(bytes, 1);
    if (!data) throw std::bad_alloc();
    return {data, nullptr, 0};
}

void release_large(LargeMapping mapping) noexcept { std::free(mapping.data); }

#endif

}  // namespace nllb::detail
