// The picture the player hands out: 32-bit BGRA, its grey levels, or both,
// bottom row first and of one size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace player {

// Leaves new bytes as they are: every byte of a frame is written by the
// conversion, so zeroing a megabyte first would be paid for nothing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

struct Frame {
    PixelBytes bgra;  // width * 4 bytes a row, bottom row first; empty when not asked for
    // One byte a pixel, 0 black to 255 white, rows padded to 4 bytes as a
    // frame buffer holds them, bottom row first; empty when not asked for.
    PixelBytes grey;
    int width = 0;
    int height = 0;
};

// The bytes a row of grey levels takes.
inline std::size_t GreyRowBytes(int width) { return (static_cast<std::size_t>(width) + 3) / 4 * 4; }

}  // namespace player
