#pragma once
// Working blocks sized once for the longest block a real-time step may bring, so that a steady
// step allocates nothing. Sizing one writes nothing: the pages past what the steps use are never
// touched and stay out of the resident set, where zero-filled ones would all be resident from
// the start. Their contents are unset until written; every user writes a stretch before reading
// it.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvessa {

// An allocator whose growing leaves new items of trivial types unset.
template <typename T> struct UnfilledAllocator : std::allocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T>);
    using std::allocator<T>::allocator;
    template <typename U> struct rebind {
        using other = UnfilledAllocator<U>;
    };
    template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using ScratchSamples = std::vector<float, UnfilledAllocator<float>>;

} // namespace korvessa
