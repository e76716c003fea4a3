#include "core/rules/RecorderScreen.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace core {

namespace {

// A screen's level, compressed, stays within this of itself; a camera's
// darkest night, with its noise, does not over nine tenths of the picture.
constexpr int kLevelBand = 6;
// The share of the picture at that level: all of it but the text.
constexpr double kMostAtLevel = 0.85;
// Marks stand this far from the level; what lies between is only their
// edges (smoothing, compression), a small share.
constexpr int kMarkContrast = 48;
constexpr double kMostBetween = 0.04;
// Each mark (a letter, a digit, a word's stroke) is small: no wider than an
// eighth of the picture and no higher than a tenth. A scene's bright window
// or lamp over a dark wall is larger, or comes with its own shading.
constexpr int kMarkWidthShare = 8;
constexpr int kMarkHeightShare = 10;

}  // namespace

bool IsRecorderScreen(const IplImage* frame) {
    if (frame == nullptr || frame->imageData == nullptr || frame->width <= 0 ||
        frame->height <= 0 || frame->depth != IPL_DEPTH_8U ||
        (frame->nChannels != 1 && frame->nChannels != 3 && frame->nChannels != 4)) {
        return false;
    }
    const cv::Mat pixels = cv::cvarrToMat(frame);
    cv::Mat grey;
    if (pixels.channels() == 1) {
        grey = pixels;
    } else {
        cv::cvtColor(pixels, grey,
                     pixels.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    }
    // Every other row and column tells the shares as well, at a quarter of
    // the cost: this is asked of every picture.
    std::array<std::int64_t, 256> histogram{};
    std::int64_t counted = 0;
    for (int y = 0; y < grey.rows; y += 2) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; x += 2) ++histogram[row[x]];
        counted += (grey.cols + 1) / 2;
    }
    // The level: the band of levels that holds the most.
    int level = 0;
    std::int64_t most = -1;
    for (int centre = 0; centre < 256; ++centre) {
        std::int64_t band = 0;
        for (int v = std::max(0, centre - kLevelBand); v <= std::min(255, centre + kLevelBand);
             ++v) {
            band += histogram[static_cast<std::size_t>(v)];
        }
        if (band > most) {
            most = band;
            level = centre;
        }
    }
    if (most < kMostAtLevel * counted) return false;
    std::int64_t between = 0;
    for (int v = 0; v < 256; ++v) {
        const int apart = std::abs(v - level);
        if (apart > kLevelBand && apart < kMarkContrast)
            between += histogram[static_cast<std::size_t>(v)];
    }
    if (between > kMostBetween * counted) return false;
    if (most == counted) return true;  // one level alone
    // Where the marks are, and how large each is.
    cv::Mat marks;
    cv::absdiff(grey, cv::Scalar(level), marks);
    cv::threshold(marks, marks, kMarkContrast - 1, 255, cv::THRESH_BINARY);
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int found = cv::connectedComponentsWithStats(marks, labels, stats, centroids, 8, CV_32S);
    for (int mark = 1; mark < found; ++mark) {
        if (stats.at<int>(mark, cv::CC_STAT_WIDTH) * kMarkWidthShare > grey.cols ||
            stats.at<int>(mark, cv::CC_STAT_HEIGHT) * kMarkHeightShare > grey.rows) {
            return false;
        }
    }
    return true;
}

}  // namespace core
