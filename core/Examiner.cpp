#include "core/Examiner.h"

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// The fingerprint of `frame` and the picture of `colours` (often the same
// image). A size the buffer cannot hold gives no image: no picture.
playerapi::FrameStatus TakeImages(const MatchingRule& rule, const IplImage* frame,
                                  const IplImage* colours, Fingerprint* fingerprint,
                                  std::shared_ptr<const Picture>* picture) {
    if (frame == nullptr || (picture != nullptr && colours == nullptr)) {
        return playerapi::FrameStatus::NoPicture;
    }
    *fingerprint = Fingerprint(rule, frame);
    if (picture != nullptr) *picture = PictureOf(colours);
    return playerapi::FrameStatus::Ok;
}

}  // namespace

// The same from a grab's buffers themselves: the same pixels as a copy's,
// without copying them. The fingerprint is of the grey levels when there
// are any.
playerapi::FrameStatus Examiner::Take(const Grabbed& grabbed, Fingerprint* fingerprint,
                                      std::shared_ptr<const Picture>* picture) const {
    IplImage colours;
    const bool haveColours =
        grabbed.colours != nullptr && capture::WrapFrame(grabbed.colours, grabbed.format, &colours);
    IplImage grey;
    const bool haveGrey =
        grabbed.greyLevels != nullptr &&
        capture::WrapFrame(grabbed.greyLevels, capture::GreyFormat(grabbed.format), &grey);
    const IplImage* frame = haveGrey ? &grey : haveColours ? &colours : nullptr;
    return TakeImages(rule_, frame, haveColours ? &colours : nullptr, fingerprint, picture);
}

void Examiner::Examine(EntryOutcome* outcome, Fingerprint* fingerprint, bool withPicture) {
    struct LookEnds {
        Examiner* examiner;
        ~LookEnds() { examiner->EndLook(); }
    } lookEnds{this};
    outcome->grab =
        GrabKeepingOpen(outcome->fullPath, fingerprint, withPicture ? &outcome->picture : nullptr);
    // Looked past here, on whichever thread examines, rather than where the
    // entries are settled one after another: the later picture is decoded
    // in parallel with the others' first ones. The samples given are all the
    // cameras there are unless new ones are found, and where they are, the
    // settling looks past what matches none of them either.
    if (samples_ == nullptr || outcome->grab != playerapi::FrameStatus::Ok || !rule_.LooksPast() ||
        !fingerprint->CanMatch() || fingerprint->OfLaterPicture() ||
        NearestMatch(rule_, CameraDistances(*fingerprint, *samples_)) >= 0) {
        return;
    }
    fingerprint->SetPast(LookPast(outcome->fullPath, withPicture));
}

// A picture that shows no scene (a camera starting up, a lens cap, a person
// passing the lens) says nothing of the camera under a rule that needs one;
// a later one usually does. Grabbed in the forms of the first. Not once the
// scan has stopped: a stop begins no decode.
bool Examiner::LookAt(const std::string& path, int ms, Fingerprint* fingerprint,
                      std::shared_ptr<const Picture>* picture) {
    if (!rule_.LooksPast() || Stopped()) return false;
    Grabbed grabbed = GrabBuffers(picture != nullptr);
    if (GrabLater(path, ms, &grabbed) != playerapi::FrameStatus::Ok) return false;
    Fingerprint later;
    std::shared_ptr<const Picture> laterPicture;
    if (Take(grabbed, &later, picture != nullptr ? &laterPicture : nullptr) !=
            playerapi::FrameStatus::Ok ||
        !later.CanMatch()) {
        return false;
    }
    later.SetOfLaterPicture();
    *fingerprint = std::move(later);
    if (picture != nullptr) *picture = std::move(laterPicture);
    return true;
}

capture::GrabRequest Examiner::LaterRequest(const std::string& path, int ms,
                                            const Grabbed& grabbed) {
    capture::GrabRequest request;
    request.path = path.c_str();
    request.laterMs = ms;
    request.colours = grabbed.colours;
    request.greyLevels = grabbed.greyLevels;
    return request;
}

playerapi::FrameStatus Examiner::GrabLater(const std::string& path, int ms, Grabbed* grabbed) {
    return capture::GrabFrameAlone(LaterRequest(path, ms, *grabbed), &grabbed->format);
}

std::shared_ptr<const Fingerprint::LookedPast> Examiner::LookPast(const std::string& path,
                                                                  bool withPicture) {
    auto past = std::make_shared<Fingerprint::LookedPast>();
    LookAt(path, kLaterPictureMs, &past->fingerprint, withPicture ? &past->picture : nullptr);
    return past;
}

void Examiner::LookPastFlat(const std::string& path, Fingerprint* fingerprint,
                            std::shared_ptr<const Picture>* picture) {
    for (const int ms : kFlatLookMs) {
        if (LookAt(path, ms, fingerprint, picture)) return;
    }
}

SharedGrab::SharedGrab(const MatchingRule& rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
                       platform::WindowHandle preview, const std::atomic<std::int32_t>* running)
    : Examiner(rule, running), frameBuffer_(std::move(frameBuffer)), preview_(preview) {
    // A rule of grey levels compares the player's, as a grab of its own
    // does: the grey worked out from the colours differs from the luma by a
    // level here and there, and near the threshold that turns a verdict.
    if (rule.Form() == PictureForm::GreyLevels && capture::GrabsGreyLevels()) {
        greyBuffer_.reset(new (std::nothrow) std::uint8_t[capture::kFrameBufferSize]);
    }
}

playerapi::FrameStatus SharedGrab::Grab(const std::string& path, Fingerprint* fingerprint,
                                        std::shared_ptr<const Picture>* picture) {
    if (Stopped()) return playerapi::FrameStatus::TimedOut;
    const playerapi::FrameStatus status =
        capture::GrabFrame(frameBuffer_.get(), preview_, path.c_str(), greyBuffer_.get());
    if (status != playerapi::FrameStatus::Ok) return status;
    playerapi::FrameStatus taken;
    if (greyBuffer_ != nullptr) {
        Grabbed grabbed = GrabBuffers(true);
        grabbed.format = capture::CaptureFormat;
        taken = Take(grabbed, fingerprint, picture);
    } else {
        const capture::OwnedImage frame(capture::FrameToImage(frameBuffer_.get()));
        taken = TakeImages(rule_, frame.get(), frame.get(), fingerprint, picture);
    }
    if (taken == playerapi::FrameStatus::Ok && fingerprint->IsFlat()) {
        LookPastFlat(path, fingerprint, picture);
    }
    return taken;
}

// The window's buffers: the later picture is the one they then hold.
Examiner::Grabbed SharedGrab::GrabBuffers(bool) {
    Grabbed grabbed;
    grabbed.colours = frameBuffer_.get();
    grabbed.greyLevels = greyBuffer_.get();
    return grabbed;
}

OwnGrab::OwnGrab(const MatchingRule& rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
                 const std::atomic<std::int32_t>* running)
    : Examiner(rule, running), frameBuffer_(std::move(frameBuffer)) {
    // A rule of grey levels compares them alone: where the library gives
    // them, the colours are worked out only for a picture that is kept.
    // Without memory for it, the colours serve as before.
    if (rule.Form() == PictureForm::GreyLevels && capture::GrabsGreyLevels()) {
        greyBuffer_.reset(new (std::nothrow) std::uint8_t[capture::kFrameBufferSize]);
    }
}

Examiner::Grabbed OwnGrab::GrabBuffers(bool withColours) {
    Grabbed grabbed;
    grabbed.greyLevels = greyBuffer_.get();
    grabbed.colours = greyBuffer_ == nullptr || withColours ? frameBuffer_.get() : nullptr;
    return grabbed;
}

playerapi::FrameStatus OwnGrab::Grab(const std::string& path, Fingerprint* fingerprint,
                                     std::shared_ptr<const Picture>* picture) {
    const playerapi::FrameStatus status = GrabKeepingOpen(path, fingerprint, picture);
    EndLook();
    return status;
}

playerapi::FrameStatus OwnGrab::GrabKeepingOpen(const std::string& path, Fingerprint* fingerprint,
                                                std::shared_ptr<const Picture>* picture) {
    look_.Close();
    if (Stopped()) return playerapi::FrameStatus::TimedOut;
    Grabbed grabbed = GrabBuffers(picture != nullptr);
    capture::GrabRequest request;
    request.path = path.c_str();
    request.colours = grabbed.colours;
    request.greyLevels = grabbed.greyLevels;
    const playerapi::FrameStatus status = look_.Open(request, &grabbed.format);
    if (status != playerapi::FrameStatus::Ok) return status;
    const playerapi::FrameStatus taken = Take(grabbed, fingerprint, picture);
    if (taken == playerapi::FrameStatus::Ok && fingerprint->IsFlat()) {
        LookPastFlat(path, fingerprint, picture);
    }
    return taken;
}

playerapi::FrameStatus OwnGrab::GrabLater(const std::string& path, int ms, Grabbed* grabbed) {
    return look_.Later(LaterRequest(path, ms, *grabbed), &grabbed->format);
}

}  // namespace core
