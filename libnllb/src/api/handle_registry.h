// The translators handed out through the C ABI, by opaque handle. A handle is a
// number that is never reused, so a stale or made-up handle is always refused
// instead of being read as memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "api/translator.h"

namespace nllb {

class HandleRegistry {
public:
    void* add(std::unique_ptr<Translator> translator);
    // The live translator of handle, or null. The shared pointer keeps it alive
    // for the caller even if another thread removes the handle meanwhile.
    std::shared_ptr<const Translator> find(void* handle) const;
    // Forgets handle; false when it was not live.
    bool remove(void* handle);

private:
    mutable std::mutex mutex_;
    std::uintptr_t next_id_ = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<const Translator>> translators_;
};

}  // namespace nllb
