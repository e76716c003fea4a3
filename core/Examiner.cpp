#include "core/Examiner.h"

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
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

// The fingerprint (and picture) of the frame in a buffer a grab has just
// filled. A size the buffer cannot hold gives no image: no picture.
playerapi::FrameStatus Take(MatchRule rule, const IplImage* frame, Fingerprint* fingerprint,
                            std::shared_ptr<const Picture>* picture) {
    if (frame == nullptr) return playerapi::FrameStatus::NoPicture;
    *fingerprint = Fingerprint(rule, frame);
    if (picture != nullptr) *picture = PictureOf(frame);
    return playerapi::FrameStatus::Ok;
}

// A flat first picture (a camera starting up, a lens cap) says nothing of
// the camera under a rule that needs a scene; a later one usually does.
// Grabbed into `buffer` and taken only when it is not flat itself; the
// first one stays otherwise.
void LookLater(MatchRule rule, std::uint8_t* buffer, const std::string& path,
               Fingerprint* fingerprint, std::shared_ptr<const Picture>* picture) {
    if (rule != MatchRule::Layout || !fingerprint->IsFlat()) return;
    capture::BitmapInfoHeader format;
    if (capture::GrabFrameAlone(buffer, &format, path.c_str(), kLaterPictureMs) !=
        playerapi::FrameStatus::Ok) {
        return;
    }
    IplImage frame;
    if (!capture::WrapFrame(buffer, format, &frame)) return;
    Fingerprint later(rule, &frame);
    if (!later.CanMatch()) return;
    *fingerprint = std::move(later);
    if (picture != nullptr) *picture = PictureOf(&frame);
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
    const playerapi::FrameStatus status =
        capture::GrabFrame(frameBuffer_.get(), preview_, path.c_str());
    if (status != playerapi::FrameStatus::Ok) return status;
    playerapi::FrameStatus taken;
    {
        const Image frame(capture::FrameToImage(frameBuffer_.get()));
        taken = Take(rule_, frame.get(), fingerprint, picture);
    }
    if (taken == playerapi::FrameStatus::Ok) {
        LookLater(rule_, frameBuffer_.get(), path, fingerprint, picture);
    }
    return taken;
}

playerapi::FrameStatus OwnGrab::Grab(const std::string& path, Fingerprint* fingerprint,
                                     std::shared_ptr<const Picture>* picture) {
    const playerapi::FrameStatus status =
        capture::GrabFrameAlone(frameBuffer_.get(), &format_, path.c_str());
    if (status != playerapi::FrameStatus::Ok) return status;
    // Taken from the buffer itself: the same pixels as a copy's, without
    // copying them.
    IplImage frame;
    const bool wrapped = capture::WrapFrame(frameBuffer_.get(), format_, &frame);
    const playerapi::FrameStatus taken =
        Take(rule_, wrapped ? &frame : nullptr, fingerprint, picture);
    if (taken == playerapi::FrameStatus::Ok) {
        LookLater(rule_, frameBuffer_.get(), path, fingerprint, picture);
    }
    return taken;
}

}  // namespace core
