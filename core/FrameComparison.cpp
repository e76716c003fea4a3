/*
 * Gives the Bhattacharyya distance between two frames' grey-level histograms and judges it against
 * MATCH_THRESHOLD; each call builds and frees its own grey images and histograms, so calls share
 * nothing.
 */
#include "core/FrameComparison.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <limits>

namespace core {

bool IsComparable(const IplImage* frame) {
    return frame != nullptr && frame->imageData != nullptr && frame->width > 0 &&
           frame->height > 0 && frame->depth == IPL_DEPTH_8U &&
           (frame->nChannels == 3 || frame->nChannels == 4);
}

double CompareFrames(const IplImage* fileFrame, const IplImage* sampleFrame) {
    if (!IsComparable(fileFrame) || !IsComparable(sampleFrame)) {
        // NaN rather than a number: every comparison with the threshold is false for it, so an
        // unusable frame never matches.
        return std::numeric_limits<double>::quiet_NaN();
    }
    int sizes[] = {kHistogramBins};
    // Uniform bins with an exclusive upper bound, so white (255) pixels fall in no bin.
    float range[] = {0.0f, 255.0f};
    float* ranges[] = {range};

    IplImage* fileGrey = cvCreateImage(cvGetSize(fileFrame), IPL_DEPTH_8U, 1);
    cvCvtColor(fileFrame, fileGrey, CV_BGR2GRAY);
    CvHistogram* fileHist = cvCreateHist(1, sizes, CV_HIST_ARRAY, ranges, 1);
    CvArr* fileImages[] = {fileGrey};
    cvCalcArrHist(fileImages, fileHist, 0, nullptr);

    IplImage* sampleGrey = cvCreateImage(cvGetSize(sampleFrame), IPL_DEPTH_8U, 1);
    cvCvtColor(sampleFrame, sampleGrey, CV_BGR2GRAY);
    CvHistogram* sampleHist = cvCreateHist(1, sizes, CV_HIST_ARRAY, ranges, 1);
    CvArr* sampleImages[] = {sampleGrey};
    cvCalcArrHist(sampleImages, sampleHist, 0, nullptr);

    const double distance = cvCompareHist(fileHist, sampleHist, CV_COMP_BHATTACHARYYA);

    cvReleaseHist(&fileHist);
    cvReleaseHist(&sampleHist);
    cvReleaseImage(&fileGrey);
    cvReleaseImage(&sampleGrey);
    return distance;
}

// A distance exactly at the threshold, such as 0.13, is no match.
bool IsMatch(double distance) { return distance < MATCH_THRESHOLD; }

}  // namespace core
