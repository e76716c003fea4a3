// Writes a picture as a PNG file with libpng: light to load, unlike a
// library of every image format, so the command line starts as fast with
// contact sheets built in as without.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Writes into the open file `fd` (from where it stands). `bgr`: `height`
// rows of `width` pixels, 3 bytes each (blue, green, red), `stride` bytes
// apart, top row first. False, with errno set to the system's reason, when
// any write failed; libpng prints nothing of its own.
bool WritePng(int fd, const std::uint8_t* bgr, int width, int height, std::size_t stride);

}  // namespace cli
