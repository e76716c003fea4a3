#include "core/rules/GreyThumbnail.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

namespace core {

namespace {

// How a picture's `length` pixels fall into `side` blocks of equal length,
// in units of 1/side of a pixel: a pixel is `side` units long, a block
// `length` units. Block b takes the whole pixels [first, end) and parts of
// the pixels on either side of them.
struct Block {
    int first = 0;
    int end = 0;
    std::uint32_t before = 0;  // units of pixel first - 1 inside the block
    std::uint32_t after = 0;   // units of pixel end inside the block
};

std::vector<Block> BlocksOf(int length, int side) {
    std::vector<Block> blocks(static_cast<std::size_t>(side));
    for (int b = 0; b < side; ++b) {
        const std::int64_t from = std::int64_t(b) * length;
        const std::int64_t to = from + length;
        Block& block = blocks[static_cast<std::size_t>(b)];
        block.first = static_cast<int>((from + side - 1) / side);
        block.end = static_cast<int>(to / side);
        block.before = static_cast<std::uint32_t>(std::int64_t(block.first) * side - from);
        block.after = static_cast<std::uint32_t>(to - std::int64_t(block.end) * side);
    }
    return blocks;
}

// The mean of each block of `grey` (8 bits, at least `side` pixels each
// way), weighing the pixels a block's edge cuts by their share in it, and
// rounded to the nearest level (a half to the even one): the thumbnail an
// area-averaging resize to 8 bits gives, in integers and one pass over the
// picture, a fraction of its cost.
cv::Mat AreaMeans(const cv::Mat& grey, int side) {
    const std::vector<Block> columns = BlocksOf(grey.cols, side);
    const std::vector<Block> rows = BlocksOf(grey.rows, side);
    const auto width = static_cast<std::size_t>(grey.cols);
    // A block's weights add up to cols x rows units.
    const std::uint64_t whole = std::uint64_t(grey.cols) * std::uint64_t(grey.rows);
    std::vector<std::uint32_t> sums(width);
    cv::Mat means(side, side, CV_32F);
    for (int by = 0; by < side; ++by) {
        const Block& band = rows[static_cast<std::size_t>(by)];
        // The band's columns: its whole rows, then the rows its edges cut.
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = band.first; y < band.end; ++y) {
            const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
            for (std::size_t x = 0; x < width; ++x) sums[x] += row[x];
        }
        const auto unit = static_cast<std::uint32_t>(side);
        const std::uint8_t* above =
            band.before > 0 ? grey.ptr<std::uint8_t>(band.first - 1) : nullptr;
        const std::uint8_t* below = band.after > 0 ? grey.ptr<std::uint8_t>(band.end) : nullptr;
        for (std::size_t x = 0; x < width; ++x) {
            sums[x] = sums[x] * unit + (above != nullptr ? band.before * above[x] : 0u) +
                      (below != nullptr ? band.after * below[x] : 0u);
        }
        float* out = means.ptr<float>(by);
        for (int bx = 0; bx < side; ++bx) {
            const Block& block = columns[static_cast<std::size_t>(bx)];
            std::uint64_t inside = 0;
            for (int x = block.first; x < block.end; ++x)
                inside += sums[static_cast<std::size_t>(x)];
            std::uint64_t total = inside * unit;
            if (block.before > 0) {
                total +=
                    std::uint64_t(block.before) * sums[static_cast<std::size_t>(block.first - 1)];
            }
            if (block.after > 0) {
                total += std::uint64_t(block.after) * sums[static_cast<std::size_t>(block.end)];
            }
            std::uint64_t level = total / whole;
            const std::uint64_t rest = total % whole;
            if (2 * rest > whole || (2 * rest == whole && (level & 1) != 0)) ++level;
            out[bx] = static_cast<float>(level);
        }
    }
    return means;
}

}  // namespace

cv::Mat GreyThumbnail(const IplImage* frame, int side) {
    if (frame == nullptr || frame->imageData == nullptr || frame->width <= 0 ||
        frame->height <= 0 || frame->depth != IPL_DEPTH_8U ||
        (frame->nChannels != 1 && frame->nChannels != 3 && frame->nChannels != 4)) {
        return cv::Mat();
    }
    const cv::Mat pixels = cv::cvarrToMat(frame);
    cv::Mat greyLevels;
    if (pixels.channels() == 1) {
        greyLevels = pixels;
    } else {
        cv::cvtColor(pixels, greyLevels,
                     pixels.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    }
    if (greyLevels.cols >= side && greyLevels.rows >= side) return AreaMeans(greyLevels, side);
    // A picture smaller than the thumbnail is spread over it.
    cv::Mat small;
    cv::resize(greyLevels, small, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    cv::Mat values;
    small.convertTo(values, CV_32F);
    return values;
}

double SpreadOf(const cv::Mat& thumbnail) {
    cv::Scalar mean;
    cv::Scalar spread;
    cv::meanStdDev(thumbnail, mean, spread);
    return spread[0];
}

std::vector<float> Standardised(const cv::Mat& thumbnail) {
    cv::Scalar mean;
    cv::Scalar spread;
    cv::meanStdDev(thumbnail, mean, spread);
    std::vector<float> levels;
    levels.reserve(static_cast<std::size_t>(thumbnail.rows) * thumbnail.cols);
    for (int y = 0; y < thumbnail.rows; ++y) {
        for (int x = 0; x < thumbnail.cols; ++x) {
            levels.push_back(spread[0] > 0 ? static_cast<float>(
                                                 (thumbnail.at<float>(y, x) - mean[0]) / spread[0])
                                           : 0.0f);
        }
    }
    return levels;
}

double Correlation(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * b[i];
    return sum / static_cast<double>(a.size());
}

}  // namespace core
