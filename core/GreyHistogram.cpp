#include "core/GreyHistogram.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "core/FrameComparison.h"

namespace core {

GreyHistogram::GreyHistogram(const IplImage* frame) {
    if (!IsComparable(frame)) return;
    int sizes[] = {kHistogramBins};
    // The upper bound is exclusive, so white (255) pixels are never counted
    // and the last bin stays empty. That is how every sorted folder so far
    // was decided; counting white would move verdicts near the threshold,
    // most of all on over-exposed pictures, so the range stays as it is.
    float range[] = {0.0f, 255.0f};
    float* ranges[] = {range};
    IplImage* grey = cvCreateImage(cvGetSize(frame), IPL_DEPTH_8U, 1);
    cvCvtColor(frame, grey, CV_BGR2GRAY);
    histogram_ = cvCreateHist(1, sizes, CV_HIST_ARRAY, ranges, 1);
    CvArr* images[] = {grey};
    cvCalcArrHist(images, histogram_, 0, nullptr);
    cvReleaseImage(&grey);
}

GreyHistogram::~GreyHistogram() {
    if (histogram_ != nullptr) cvReleaseHist(&histogram_);
}

GreyHistogram::GreyHistogram(GreyHistogram&& other) noexcept
    : histogram_(std::exchange(other.histogram_, nullptr)) {}

GreyHistogram& GreyHistogram::operator=(GreyHistogram&& other) noexcept {
    if (this != &other) {
        if (histogram_ != nullptr) cvReleaseHist(&histogram_);
        histogram_ = std::exchange(other.histogram_, nullptr);
    }
    return *this;
}

double GreyHistogram::Distance(const GreyHistogram& file, const GreyHistogram& sample) {
    if (!file.HasHistogram() || !sample.HasHistogram()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return cvCompareHist(file.histogram_, sample.histogram_, CV_COMP_BHATTACHARYYA);
}

double GreyHistogram::Spread() const {
    if (histogram_ == nullptr) return 0.0;
    double count = 0.0;
    double sum = 0.0;
    double squares = 0.0;
    for (int level = 0; level < kHistogramBins; ++level) {
        const double n = cvGetReal1D(histogram_->bins, level);
        count += n;
        sum += n * level;
        squares += n * level * level;
    }
    if (count <= 0.0) return 0.0;
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

void CompareOnCallingThread() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

}  // namespace core
