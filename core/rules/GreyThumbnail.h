// A small grey copy of a picture: what the rules that compare a scene's
// light and dark work on. Averaging each block of the picture into one
// pixel takes out sensor noise and compression and makes pictures of any
// size comparable.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

struct _IplImage;

namespace core {

// Of `frame` (8-bit grey levels, or 8-bit BGR(x)), `side` x `side` pixels
// of 32-bit floats (0 to 255), each the mean of its block; empty for a frame
// of another form.
cv::Mat GreyThumbnail(const _IplImage* frame, int side);

// The standard deviation of a thumbnail's levels.
double SpreadOf(const cv::Mat& thumbnail);

// A thumbnail's levels row by row, their mean removed and their spread made
// one: where it is light and where dark, whatever its brightness and
// contrast. All zero for a thumbnail of one level.
std::vector<float> Standardised(const cv::Mat& thumbnail);

// The correlation of two standardised thumbnails of one size: 1 for the same
// light and dark, -1 for the opposite.
double Correlation(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace core
