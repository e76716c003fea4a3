#include "core/Examiner.h"

#include <opencv2/core/core_c.h>

#include <limits>

#include "core/FrameComparison.h"

namespace core {

namespace {

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using Image = std::unique_ptr<IplImage, ImageDeleter>;

// The histogram of the frame in a buffer a grab has just filled. A size the
// buffer cannot hold gives no image: no picture.
capture::GrabStatus HistogramOf(IplImage* image, GreyHistogram* histogram) {
    const Image frame(image);
    if (!frame) return capture::GrabStatus::NoPicture;
    *histogram = GreyHistogram(frame.get());
    return capture::GrabStatus::Ok;
}

}  // namespace

void Examiner::Examine(EntryOutcome* outcome, GreyHistogram* histogram) {
    outcome->grab = Grab(outcome->fullPath, histogram);
}

void Compare(const GreyHistogram& histogram, const std::vector<GreyHistogram>& references,
             bool everySample, EntryOutcome* outcome) {
    outcome->distances.assign(references.size(), std::numeric_limits<double>::quiet_NaN());
    outcome->match = -1;
    if (outcome->grab != capture::GrabStatus::Ok) return;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (!references[i].HasHistogram()) continue;
        const double distance = GreyHistogram::Distance(histogram, references[i]);
        outcome->distances[i] = distance;
        if (outcome->match >= 0 || !IsMatch(distance)) continue;
        outcome->match = static_cast<int>(i);
        if (!everySample) break;
    }
}

capture::GrabStatus SharedGrab::Grab(const std::string& path, GreyHistogram* histogram) {
    const capture::GrabStatus status = capture::GrabFrame(frameBuffer_, preview_, path.c_str());
    if (status != capture::GrabStatus::Ok) return status;
    return HistogramOf(capture::FrameToImage(frameBuffer_), histogram);
}

capture::GrabStatus OwnGrab::Grab(const std::string& path, GreyHistogram* histogram) {
    const capture::GrabStatus status =
        capture::GrabFrameAlone(frameBuffer_.get(), &format_, path.c_str());
    if (status != capture::GrabStatus::Ok) return status;
    // The histogram is taken from the buffer itself: the same pixels as a
    // copy's, without copying them.
    IplImage frame;
    if (!capture::WrapFrame(frameBuffer_.get(), format_, &frame)) {
        return capture::GrabStatus::NoPicture;
    }
    *histogram = GreyHistogram(&frame);
    return capture::GrabStatus::Ok;
}

}  // namespace core
