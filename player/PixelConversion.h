// A decoded picture turned into the player's frame: shrunk (area averaging,
// aspect kept) to fit a frame buffer when it is too large, and converted to
// 32-bit BGRA, bottom row first, the same way whatever its size, codec or
// range, so that one camera's pictures have the same grey-level histogram.
//
// Scalers are kept per thread for the next picture of the same size and
// format; safe to call from several threads at once.
#pragma once

#include <cstddef>

#include "player/Frame.h"

struct AVFrame;

namespace player {

// The largest width and height with the picture's aspect whose 32-bit frame
// takes at most `maxBytes`; the picture's own size when it fits.
void FitFrame(int width, int height, std::size_t maxBytes, int* fitWidth, int* fitHeight);

// Which of a picture's forms a frame holds.
struct FrameForms {
    bool colour = true;
    bool grey = false;
};

// `picture` as a frame of at most `maxFrameBytes` in 32-bit colour (the grey
// levels take a quarter of that), in the forms asked for; false when its
// format or size cannot be converted.
//
// The grey levels of a picture with luma (YUV, grey) are its luma, shrunk
// like the colours when it is too large and stretched to full range: no
// colour is computed for them, and a camera's pictures have the same grey
// levels whatever matrix, depth or layout each recording uses. Pictures
// without luma (RGB, palette) get theirs from their colours, as OpenCV's
// grey conversion works them out.
bool ToFrame(const AVFrame& picture, std::size_t maxFrameBytes, FrameForms forms, Frame* out);

}  // namespace player
