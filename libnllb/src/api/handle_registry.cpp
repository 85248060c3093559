#include "api/handle_registry.h"

namespace nllb {

void* HandleRegistry::add(std::unique_ptr<Translator> translator) {
    std::shared_ptr<const Translator> shared = std::move(translator);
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
