#include "core/Examiner.h"

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "capture/FrameGrabber.h"
#include "core/FrameComparison.h"

namespace core {

namespace {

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

// Where a grab has just put the picture: its colours, its grey levels, or
// both (either null when not grabbed), of the size in `format`.
struct Grabbed {
    std::uint8_t* colours = nullptr;
    std::uint8_t* greyLevels = nullptr;
    capture::BitmapInfoHeader format;
};

// The fingerprint of `frame` and the picture of `colours` (often the same
// image). A size the buffer cannot hold gives no image: no picture.
playerapi::FrameStatus TakeImages(MatchRule rule, const IplImage* frame, const IplImage* colours,
                                  Fingerprint* fingerprint,
                                  std::shared_ptr<const Picture>* picture) {
    if (frame == nullptr || (picture != nullptr && colours == nullptr)) {
        return playerapi::FrameStatus::NoPicture;
    }
    *fingerprint = Fingerprint(rule, frame);
    if (picture != nullptr) *picture = PictureOf(colours);
    return playerapi::FrameStatus::Ok;
}

// The same from a grab's buffers themselves: the same pixels as a copy's,
// without copying them. The fingerprint is of the grey levels when there
// are any.
playerapi::FrameStatus Take(MatchRule rule, const Grabbed& grabbed, Fingerprint* fingerprint,
                            std::shared_ptr<const Picture>* picture) {
    IplImage colours;
    const bool haveColours =
        grabbed.colours != nullptr && capture::WrapFrame(grabbed.colours, grabbed.format, &colours);
    IplImage grey;
    const bool haveGrey =
        grabbed.greyLevels != nullptr &&
        capture::WrapFrame(grabbed.greyLevels, capture::GreyFormat(grabbed.format), &grey);
    const IplImage* frame = haveGrey ? &grey : haveColours ? &colours : nullptr;
    return TakeImages(rule, frame, haveColours ? &colours : nullptr, fingerprint, picture);
}

// A flat first picture (a camera starting up, a lens cap) says nothing of
// the camera under a rule that needs a scene; a later one usually does.
// Grabbed in the forms of the first into its buffers, and taken only when
// it is not flat itself; the first one stays otherwise. Not once the scan
// has stopped: a stop begins no decode.
void LookLater(MatchRule rule, bool stopped, Grabbed grabbed, const std::string& path,
               Fingerprint* fingerprint, std::shared_ptr<const Picture>* picture) {
    if (rule != MatchRule::Layout || !fingerprint->IsFlat() || stopped) return;
    capture::GrabRequest request;
    request.path = path.c_str();
    request.laterMs = kLaterPictureMs;
    request.colours = grabbed.colours;
    request.greyLevels = grabbed.greyLevels;
    if (capture::GrabFrameAlone(request, &grabbed.format) != playerapi::FrameStatus::Ok) {
        return;
    }
    Fingerprint later;
    std::shared_ptr<const Picture> laterPicture;
    if (Take(rule, grabbed, &later, picture != nullptr ? &laterPicture : nullptr) !=
            playerapi::FrameStatus::Ok ||
        !later.CanMatch()) {
        return;
    }
    *fingerprint = std::move(later);
    if (picture != nullptr) *picture = std::move(laterPicture);
}

}  // namespace

void Examiner::Examine(EntryOutcome* outcome, Fingerprint* fingerprint, bool withPicture) {
    outcome->grab = Grab(outcome->fullPath, fingerprint, withPicture ? &outcome->picture : nullptr);
}

void Compare(MatchRule rule, const Fingerprint& fingerprint,
             const std::vector<CameraPictures>& cameras, EntryOutcome* outcome) {
    outcome->distances.assign(cameras.size(), std::numeric_limits<double>::quiet_NaN());
    outcome->match = -1;
    outcome->flat = false;
    if (outcome->grab != playerapi::FrameStatus::Ok) return;
    outcome->flat = fingerprint.IsFlat();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        double distance = std::numeric_limits<double>::quiet_NaN();
        for (const Fingerprint& picture : cameras[i]) {
            const double to = Fingerprint::Distance(fingerprint, picture);
            if (!std::isnan(to) && (std::isnan(distance) || to < distance)) distance = to;
        }
        outcome->distances[i] = distance;
        if (!IsMatch(rule, distance)) continue;
        // Strictly nearer only: a tie keeps the earlier sample.
        if (outcome->match < 0 ||
            distance < outcome->distances[static_cast<std::size_t>(outcome->match)]) {
            outcome->match = static_cast<int>(i);
        }
    }
}

playerapi::FrameStatus SharedGrab::Grab(const std::string& path, Fingerprint* fingerprint,
                                        std::shared_ptr<const Picture>* picture) {
    if (Stopped()) return playerapi::FrameStatus::TimedOut;
    const playerapi::FrameStatus status =
        capture::GrabFrame(frameBuffer_.get(), preview_, path.c_str());
    if (status != playerapi::FrameStatus::Ok) return status;
    playerapi::FrameStatus taken;
    {
        const capture::OwnedImage frame(capture::FrameToImage(frameBuffer_.get()));
        taken = TakeImages(rule_, frame.get(), frame.get(), fingerprint, picture);
    }
    if (taken == playerapi::FrameStatus::Ok) {
        Grabbed grabbed;
        grabbed.colours = frameBuffer_.get();
        LookLater(rule_, Stopped(), grabbed, path, fingerprint, picture);
    }
    return taken;
}

OwnGrab::OwnGrab(MatchRule rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
                 const std::atomic<std::int32_t>* running)
    : Examiner(rule, running), frameBuffer_(std::move(frameBuffer)) {
    // Layout compares grey levels alone: where the library gives them, the
    // colours are worked out only for a picture that is kept.
    // Without memory for it, the colours serve as before.
    if (rule == MatchRule::Layout && capture::GrabsGreyLevels()) {
        greyBuffer_.reset(new (std::nothrow) std::uint8_t[capture::kFrameBufferSize]);
    }
}

playerapi::FrameStatus OwnGrab::Grab(const std::string& path, Fingerprint* fingerprint,
                                     std::shared_ptr<const Picture>* picture) {
    if (Stopped()) return playerapi::FrameStatus::TimedOut;
    Grabbed grabbed;
    grabbed.greyLevels = greyBuffer_.get();
    grabbed.colours = greyBuffer_ == nullptr || picture != nullptr ? frameBuffer_.get() : nullptr;
    capture::GrabRequest request;
    request.path = path.c_str();
    request.colours = grabbed.colours;
    request.greyLevels = grabbed.greyLevels;
    const playerapi::FrameStatus status = capture::GrabFrameAlone(request, &grabbed.format);
    if (status != playerapi::FrameStatus::Ok) return status;
    const playerapi::FrameStatus taken = Take(rule_, grabbed, fingerprint, picture);
    if (taken == playerapi::FrameStatus::Ok) {
        LookLater(rule_, Stopped(), grabbed, path, fingerprint, picture);
    }
    return taken;
}

}  // namespace core
