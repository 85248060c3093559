#include "api/handle_registry.h"

#include <atomic>

#include "memory/large_array.h"

namespace nllb {
namespace {

// Translators alive in the process, whichever registry or caller holds them.
std::atomic<int> live_translators{0};

// Frees a translator; the last one also gives back the memory decoding calls
// keep for the next call, which no translator is left to make. The registry
// is destroyed when the library is unloaded, so this also runs then.
void free_translator(const Translator* translator) {
    delete translator;
    if (live_translators.fetch_sub(1, std::memory_order_acq_rel) == 1) release_kept_memory();
}

}  // namespace

void* HandleRegistry::add(std::unique_ptr<Translator> translator) {
    live_translators.fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<const Translator> shared(translator.release(), free_translator);
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = next_id_++;
    translators_.emplace(id, std::move(shared));
    return reinterpret_cast<void*>(id);
}

std::shared_ptr<const Translator> HandleRegistry::find(void* handle) const {
    std::lock_guard lock(mutex_);
    const auto it = translators_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == translators_.end() ? nullptr : it->second;
}

bool HandleRegistry::remove(void* handle) {
    std::shared_ptr<const Translator> released;
    {
        std::lock_guard lock(mutex_);
        const auto it = translators_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == translators_.end()) return false;
        released = std::move(it->second);
        translators_.erase(it);
    }
    // The model is freed here, outside the lock, so other handles are not held
    // up while its memory is released.
    return true;
}

}  // namespace nllb
