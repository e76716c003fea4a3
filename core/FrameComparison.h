// Whether two frames show the same camera: the Bhattacharyya distance of
// their grey-level histograms, and the threshold below which they match.
//
// Stateless; every temporary lives and dies within one call, so it may be
// called from any thread.
#pragma once

struct _IplImage;

namespace core {

// Below this distance two frames show the same camera. It keeps the name
// the window's rule has always given it, as the window's messages and
// identifiers do; the constants of our own are named kLikeThis.
inline constexpr double MATCH_THRESHOLD = 0.13;
// The grey-level histogram's bins: 256 uniform ones over [0, 255).
inline constexpr int kHistogramBins = 256;

// Whether a frame can be compared: present, non-empty, 8-bit, 3 or 4
// channels. OpenCV raises on the others, so they never reach it.
bool IsComparable(const _IplImage* frame);

// The distance between the file's frame and the sample's frame (0 for equal
// grey-level distributions). Frames are 8-bit BGR(x) images of any size; a
// missing, empty or otherwise unusable frame yields NaN, which never matches.
double CompareFrames(const _IplImage* fileFrame, const _IplImage* sampleFrame);

// Strictly below MATCH_THRESHOLD; equal, above or NaN is no match.
bool IsMatch(double distance);

}  // namespace core
