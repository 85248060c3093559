#include "memory/large_array.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nllb::detail {

namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;
}

#if defined(__linux__)

namespace {

// Released recyclable mappings, oldest first, at most spare_limit bytes.
constexpr std::size_t spare_limit = std::size_t{512} << 20;

struct SpareMappings {
    std::mutex mutex;
    std::vector<LargeMapping> mappings;
    std::size_t bytes = 0;
};

SpareMappings& spares() {
    static SpareMappings* instance = new SpareMappings;  // never destroyed: usable during exit
    return *instance;
}

std::uintptr_t aligned_in(const void* base) {
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    return (address + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
}

std::size_t usable_bytes(const LargeMapping& m) {
    return m.mapped - (aligned_in(m.base) - reinterpret_cast<std::uintptr_t>(m.base));
}

// The smallest kept mapping that holds `bytes` without wasting half of itself.
// When none does, the kept mappings too small for it go back to the system:
// calls that grow would never use them, and they would only add to the peak.
bool take_spare(std::size_t bytes, LargeMapping& taken) {
    std::vector<LargeMapping> too_small;
    bool found = false;
    {
        SpareMappings& kept = spares();
        std::lock_guard<std::mutex> lock(kept.mutex);
        std::size_t best = kept.mappings.size();
        for (std::size_t i = 0; i < kept.mappings.size(); ++i) {
            const std::size_t usable = usable_bytes(kept.mappings[i]);
            if (usable < bytes || usable / 2 > bytes) continue;
            if (best == kept.mappings.size() || kept.mappings[i].mapped < kept.mappings[best].mapped) best = i;
        }
        if (best < kept.mappings.size()) {
            taken = kept.mappings[best];
            kept.mappings.erase(kept.mappings.begin() + static_cast<std::ptrdiff_t>(best));
            kept.bytes -= taken.mapped;
            found = true;
        } else {
            std::vector<LargeMapping> remaining;
            for (const LargeMapping& m : kept.mappings)
                (usable_bytes(m) < bytes ? too_small : remaining).push_back(m);
            kept.mappings.swap(remaining);
            for (const LargeMapping& m : too_small) kept.bytes -= m.mapped;
        }
    }
    for (const LargeMapping& m : too_small) munmap(m.base, m.mapped);
    return found;
}

void keep_spare(const LargeMapping& mapping) {
    // Freeable: under memory pressure the system takes the pages back (they
    // then come back cleared), otherwise they are reused as they are.
    madvise(mapping.base, mapping.mapped, MADV_FREE);
    std::vector<LargeMapping> evicted;
    {
        SpareMappings& kept = spares();
        std::lock_guard<std::mutex> lock(kept.mutex);
        kept.mappings.push_back(mapping);
        kept.bytes += mapping.mapped;
        while (kept.bytes > spare_limit) {
            evicted.push_back(kept.mappings.front());
            kept.bytes -= kept.mappings.front().mapped;
            kept.mappings.erase(kept.mappings.begin());
        }
    }
    for (const LargeMapping& m : evicted) munmap(m.base, m.mapped);
}

void release_spares() noexcept {
    std::vector<LargeMapping> released;
    {
        SpareMappings& kept = spares();
        std::lock_guard<std::mutex> lock(kept.mutex);
        released.swap(kept.mappings);
        kept.bytes = 0;
    }
    for (const LargeMapping& m : released) munmap(m.base, m.mapped);
}

}  // namespace

LargeMapping acquire_large(std::size_t bytes, Recycling recycling) {
    if (bytes == 0) return {};
    if (bytes < huge_page) {
        void* data = std::malloc(bytes);
        if (!data) throw std::bad_alloc();
        return {data, nullptr, 0, false};
    }
    const bool recycle = recycling == Recycling::yes;
    if (LargeMapping spare; recycle && take_spare(bytes, spare)) {
        spare.data = reinterpret_cast<void*>(aligned_in(spare.base));
        return spare;
    }
    // Mapped with a huge page of slack so that the array can start on a huge
    // page boundary; the slack is never touched, so it costs address space only.
    if (bytes > SIZE_MAX - huge_page) throw std::bad_alloc();
    const std::size_t mapped = bytes + huge_page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t aligned = aligned_in(base);
    // Advice only: without transparent huge pages the mapping keeps small pages.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return {reinterpret_cast<void*>(aligned), base, mapped, recycle};
}

void release_large(LargeMapping mapping) noexcept {
    if (!mapping.base) {
        std::free(mapping.data);
        return;
    }
    if (mapping.recycle && mapping.mapped <= spare_limit) {
        try {
            keep_spare(mapping);
            return;
        } catch (...) {
            // No room to remember it: give it back instead.
        }
    }
    munmap(mapping.base, mapping.mapped);
}

#else

LargeMapping acquire_large(std::size_t bytes, Recycling) {
    if (bytes == 0) return {};
    void* data = std::malloc(bytes);
    if (!data) throw std::bad_alloc();
    return {data, nullptr, 0, false};
}

void release_large(LargeMapping mapping) noexcept { std::free(mapping.data); }

void release_spares() noexcept {}

#endif

}  // namespace nllb::detail

namespace nllb {

void release_kept_memory() noexcept { detail::release_spares(); }

}  // namespace nllb
