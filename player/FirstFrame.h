// Opens one recording file and decodes its first picture into a 32-bit BGRA
// frame, bottom row first, that fits a frame buffer of a given size.
//
// A recording is a regular file that one of the accepted demuxers reads and
// that holds a decodable video stream. Anything else fails fast: opening never
// follows into a FIFO or a device, and reading and decoding are bounded in
// bytes and in time. Stateless; safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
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
    PixelBytes bgra;  // width * 4 bytes a row, bottom row first
    int width = 0;
    int height = 0;
};

enum class OpenStatus {
    Ok,
    CannotOpen,     // missing, unreadable
    NotAFile,       // folder, FIFO, device, socket
    NotARecording,  // no accepted container, or no video stream
    NoPicture,      // nothing decodable within the bounds
    TimedOut,
};

struct Limits {
    std::size_t maxFrameBytes = 1048576;
    std::uint64_t maxBytesRead = 48ull << 20;
    std::chrono::milliseconds maxTime{2000};
    // Larger pictures (beyond 8K) are refused before they are decoded.
    std::int64_t maxPicturePixels = 7680LL * 4320LL;
};

const char* ToString(OpenStatus status);

// The largest width and height with the picture's aspect whose 32-bit frame
// takes at most `maxBytes`; the picture's own size when it fits.
void FitFrame(int width, int height, std::size_t maxBytes, int* fitWidth, int* fitHeight);

OpenStatus DecodeFirstFrame(const std::string& path, const Limits& limits, Frame* frame);

}  // namespace player
