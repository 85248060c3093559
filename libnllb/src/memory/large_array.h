// Arrays of many megabytes filled once: the self-attention caches of a
// decoding call, weights converted at load. They come zeroed from the system,
// on 2 MiB pages where it offers them on request: filling 200 MB then costs
// about a hundred page faults instead of fifty thousand, which on a virtual
// machine is a visible part of every decoding step and of a load.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace nllb {

namespace detail {
// Zeroed memory for `bytes` bytes, aligned to 2 MiB when it is that large;
// throws std::bad_alloc. release takes what acquire returned.
struct LargeMapping {
    void* data = nullptr;
    void* base = nullptr;    // what release gives back: a mapping, or null when
    std::size_t mapped = 0;  // data came from the heap
};
LargeMapping acquire_large(std::size_t bytes);
void release_large(LargeMapping mapping) noexcept;
}  // namespace detail

template <typename T>
class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count)
        : mapping_(detail::acquire_large(checked_bytes(count))) {}
    ~LargeArray() { detail::release_large(mapping_); }
    LargeArray(LargeArray&& other) noexcept : mapping_(std::exchange(other.mapping_, {})) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        if (this != &other) {
            detail::release_large(mapping_);
            mapping_ = std::exchange(other.mapping_, {});
        }
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;

    T* get() const { return static_cast<T*>(mapping_.data); }

private:
    static std::size_t checked_bytes(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return count * sizeof(T);
    }

    detail::LargeMapping mapping_;
};

}  // namespace nllb
