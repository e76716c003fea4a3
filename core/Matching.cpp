/*
 * Names the two rules, gives each its threshold, and builds and compares fingerprints: classic
 * keeps a grey histogram compared by Bhattacharyya distance, while layout keeps a small grey
 * picture scaled to zero mean and unit spread, compared by one minus the mean product of its
 * values. A fingerprint without a picture, or one of another rule, yields NaN, which matches
 * nothing.
 */
#include "core/Matching.h"

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "core/FrameComparison.h"

namespace core {

namespace {

// Picked on one half of the hard-footage bench (bench/score-hard-footage):
// the middle of the thresholds that file most of that half right and none
// wrong, also with any one camera's sample left out (0.255 to 0.295).
constexpr double kLayoutThreshold = 0.275;

}  // namespace

const char* MatchRuleName(MatchRule rule) {
    // Any rule other than Classic is named layout.
    return rule == MatchRule::Classic ? "classic" : "layout";
}

bool MatchRuleNamed(const std::string& name, MatchRule* rule) {
    for (const MatchRule known : {MatchRule::Classic, MatchRule::Layout}) {
        if (name == MatchRuleName(known)) {
            *rule = known;
            return true;
        }
    }
    // An unknown name, including one that differs only in case, leaves *rule as it was.
    return false;
}

double MatchThreshold(MatchRule rule) {
    return rule == MatchRule::Classic ? MATCH_THRESHOLD : kLayoutThreshold;
}

bool IsMatch(MatchRule rule, double distance) { return distance < MatchThreshold(rule); }

namespace {

// Grey levels: what layout needs of a picture, and all that a grab in grey
// gives.
bool IsGreyLevels(const IplImage* frame) {
    return frame != nullptr && frame->imageData != nullptr && frame->width > 0 &&
           frame->height > 0 && frame->depth == IPL_DEPTH_8U && frame->nChannels == 1;
}

}  // namespace

Fingerprint::Fingerprint(MatchRule rule, const IplImage* frame) : rule_(rule) {
    const bool grey = rule == MatchRule::Layout && IsGreyLevels(frame);
    // Layout also takes a one-channel grey frame as it is; classic needs what IsComparable
    // accepts.
    if (!grey && !IsComparable(frame)) return;
    hasPicture_ = true;
    if (rule == MatchRule::Classic) {
        histogram_ = GreyHistogram(frame);
        // A flat classic picture keeps its histogram and still compares.
        flat_ = histogram_.Spread() < kFlatSpread;
        return;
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
    cv::resize(greyLevels, small, cv::Size(kLayoutSide, kLayoutSide), 0, 0, cv::INTER_AREA);
    cv::Mat values;
    small.convertTo(values, CV_32F);
    cv::Scalar mean;
    cv::Scalar spread;
    cv::meanStdDev(values, mean, spread);
    // The layout stays empty, which makes every distance from it NaN and avoids dividing by a
    // near-zero spread.
    if (spread[0] < kFlatSpread) {
        flat_ = true;
        return;
    }
    layout_.reserve(kLayoutSide * kLayoutSide);
    for (int y = 0; y < values.rows; ++y) {
        for (int x = 0; x < values.cols; ++x) {
            layout_.push_back(static_cast<float>((values.at<float>(y, x) - mean[0]) / spread[0]));
        }
    }
}

double Fingerprint::Distance(const Fingerprint& file, const Fingerprint& sample) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (!file.hasPicture_ || !sample.hasPicture_ || file.rule_ != sample.rule_) return none;
    if (file.rule_ == MatchRule::Classic) {
        return GreyHistogram::Distance(file.histogram_, sample.histogram_);
    }
    if (file.layout_.empty() || file.layout_.size() != sample.layout_.size()) return none;
    double sum = 0.0;
    for (std::size_t i = 0; i < file.layout_.size(); ++i) {
        sum += double(file.layout_[i]) * sample.layout_[i];
    }
    // Each layout has mean 0 and population spread 1, so the sum over n values is n times their
    // correlation: identical layouts give 0, inverted ones 2 and unrelated ones about 1, so the
    // 0.275 threshold needs a correlation above 0.725.
    return 1.0 - sum / static_cast<double>(file.layout_.size());
}

}  // namespace core
