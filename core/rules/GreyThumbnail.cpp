#include "core/rules/GreyThumbnail.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

namespace core {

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
