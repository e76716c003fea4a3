// Writes a picture as a PNG file with libpng: light to load, unlike a
// library of every image format, so the command line starts as fast with
// contact sheets built in as without.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// `bgr`: `height` rows of `width` pixels, 3 bytes each (blue, green, red),
// `stride` bytes apart, top row first. False when it could not be written.
bool WritePng(const std::string& path, const std::uint8_t* bgr, int width, int height,
              std::size_t stride);

}  // namespace cli
