// A small grey copy of a picture: what the rules that compare a scene's
// light and dark work on. Averaging each block of the picture into one
// pixel takes out sensor noise and compression and makes pictures of any
// size comparable.
#pragma once

#include <opencv2/core.hpp>

struct _IplImage;

namespace core {

// Of `frame` (8-bit grey levels, or 8-bit BGR(x)), `side` x `side` pixels
// of 32-bit floats (0 to 255), each the mean of its block; empty for a frame
// of another form.
cv::Mat GreyThumbnail(const _IplImage* frame, int side);

// The standard deviation of a thumbnail's levels.
double SpreadOf(const cv::Mat& thumbnail);

}  // namespace core
