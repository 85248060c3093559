// Arrays of many megabytes filled before they are read: the self-attention
// caches of a decoding call, weights converted at load. They come from the
// system on 2 MiB pages where it offers them on request: filling 200 MB then
// costs about a hundred page faults instead of fifty thousand, which on a
// virtual machine is a visible part of every decoding step and of a load.
// Their contents start unspecified.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace nllb {

// Whether an array's memory, once released, is kept for the next array of
// about its size. Decoding calls follow each other with the same shapes, and
// the system clears every fresh page: on a virtual machine clearing a call's
// caches took longer than several of its steps. Kept memory is bounded and
// handed to the system as freeable, so it can take it back under pressure.
enum class Recycling { no, yes };

namespace detail {
// Memory for `bytes` bytes, aligned to 2 MiB when it is that large; throws
// std::bad_alloc. release takes what acquire returned.
struct LargeMapping {
    void* data = nullptr;
    void* base = nullptr;    // what release gives back: a mapping, or null when
    std::size_t mapped = 0;  // data came from the heap
    bool recycle = false;
};
LargeMapping acquire_large(std::size_t bytes, Recycling recycling);
void release_large(LargeMapping mapping) noexcept;
}  // namespace detail

// Gives every kept mapping back to the system. Called when nothing will
// decode soon (the last translator is gone, the library is being unloaded):
// kept memory only pays off between calls of a living translator, and what is
// kept when the library goes would stay mapped for the rest of the process.
void release_kept_memory() noexcept;

template <typename T>
class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count, Recycling recycling = Recycling::no)
        : mapping_(detail::acquire_large(checked_bytes(count), recycling)) {}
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
