#include "core/Examiner.h"

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

#include "capture/FrameGrabber.h"
#include "core/FrameComparison.h"

namespace core {

namespace {

using Image = capture::OwnedImage;

// A small copy of `frame` (BGR(x), bottom row first), its aspect kept.
std::shared_ptr<const Picture> PictureOf(const IplImage* frame) {
    const cv::Mat pixels = cv::cvarrToMat(frame);
    const double scale = std::min({1.0, double(Picture::kPictureWidth) / pixels.cols,
                                   double(Picture::kPictureHeight) / pixels.rows});
    const cv::Size size(std::max(1, int(pixels.cols * scale + 0.5)),
                        std::max(1, int(pixels.rows * scale + 0.5)));
    cv::Mat small;
    cv::resize(pixels, small, size, 0, 0, cv::INTER_AREA);
    cv::Mat bgr = small;
    if (small.channels() == 4) cv::cvtColor(small, bgr, cv::COLOR_BGRA2BGR);
    cv::flip(bgr, bgr, 0);  // the frame's rows run bottom up
    auto picture = std::make_shared<Picture>();
    picture->width = bgr.cols;
    picture->height = bgr.rows;
    picture->bgr.assign(bgr.datastart, bgr.dataend);
    return picture;
}

// The histogram (and picture) of the frame in a buffer a grab has just
// filled. A size the buffer cannot hold gives no image: no picture.
playerapi::FrameStatus Take(const IplImage* frame, GreyHistogram* histogram,
                            std::shared_ptr<const Picture>* picture) {
    if (frame == nullptr) return playerapi::FrameStatus::NoPicture;
    *histogram = GreyHistogram(frame);
    if (picture != nullptr) *picture = PictureOf(frame);
    return playerapi::FrameStatus::Ok;
}

}  // namespace

void Examiner::Examine(EntryOutcome* outcome, GreyHistogram* histogram, bool withPicture) {
    outcome->grab = Grab(outcome->fullPath, histogram, withPicture ? &outcome->picture : nullptr);
}

void Compare(const GreyHistogram& histogram, const std::vector<GreyHistogram>& references,
             EntryOutcome* outcome) {
    outcome->distances.assign(references.size(), std::numeric_limits<double>::quiet_NaN());
    outcome->match = -1;
    if (outcome->grab != playerapi::FrameStatus::Ok) return;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (!references[i].HasHistogram()) continue;
        const double distance = GreyHistogram::Distance(histogram, references[i]);
        outcome->distances[i] = distance;
        if (!IsMatch(distance)) continue;
        // Strictly nearer only: a tie keeps the earlier sample.
        if (outcome->match < 0 ||
            distance < outcome->distances[static_cast<std::size_t>(outcome->match)]) {
            outcome->match = static_cast<int>(i);
        }
    }
}

playerapi::FrameStatus SharedGrab::Grab(const std::string& path, GreyHistogram* histogram,
                                        std::shared_ptr<const Picture>* picture) {
    const playerapi::FrameStatus status =
        capture::GrabFrame(frameBuffer_.get(), preview_, path.c_str());
    if (status != playerapi::FrameStatus::Ok) return status;
    const Image frame(capture::FrameToImage(frameBuffer_.get()));
    return Take(frame.get(), histogram, picture);
}

playerapi::FrameStatus OwnGrab::Grab(const std::string& path, GreyHistogram* histogram,
                                     std::shared_ptr<const Picture>* picture) {
    const playerapi::FrameStatus status =
        capture::GrabFrameAlone(frameBuffer_.get(), &format_, path.c_str());
    if (status != playerapi::FrameStatus::Ok) return status;
    // Taken from the buffer itself: the same pixels as a copy's, without
    // copying them.
    IplImage frame;
    const bool wrapped = capture::WrapFrame(frameBuffer_.get(), format_, &frame);
    return Take(wrapped ? &frame : nullptr, histogram, picture);
}

}  // namespace core
