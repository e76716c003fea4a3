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

}  // namespace core
