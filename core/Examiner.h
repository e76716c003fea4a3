// How a scan looks at one entry: grab its picture and build its histogram
// (the costly part, which several workers may do at once), then compare it
// with every sample's (cheap, done where the entry is settled). The verdict
// is the nearest sample within the threshold: a recording that looks like
// two cameras' goes to the one it looks most like, and of equally near
// samples the earlier wins. Moves are not made here.
//
// An examiner belongs to one thread. The window's scan examines on its own
// thread through the shared grab path (preview and notifications); each
// worker of a scan that examines several entries at once has an examiner
// with a grab path of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/GreyHistogram.h"
#include "core/ScanObserver.h"
#include "platform/Window.h"

namespace core {

class Examiner {
public:
    virtual ~Examiner() = default;

    // The histogram of the picture of the recording at `path`, or why there
    // is none; with `picture`, also a small copy of the picture.
    virtual playerapi::FrameStatus Grab(const std::string& path, GreyHistogram* histogram,
                                        std::shared_ptr<const Picture>* picture = nullptr) = 0;

    // Grabs the entry of `outcome` (its name and full path set): sets why it
    // gave no picture, or fills in `histogram` (and the outcome's picture
    // when `withPicture`).
    void Examine(EntryOutcome* outcome, GreyHistogram* histogram, bool withPicture = false);
};

// Sets the distances and the verdict of an entry whose picture has
// `histogram`, against `references`, one histogram a sample in sample order.
// Every sample with a histogram is compared: only then is the nearest known.
void Compare(const GreyHistogram& histogram, const std::vector<GreyHistogram>& references,
             EntryOutcome* outcome);

// Through GrabFrame, with the scan's frame buffer: the picture shows in
// `preview`, and the player's notification reaches the scan's main window.
class SharedGrab : public Examiner {
public:
    SharedGrab(std::unique_ptr<std::uint8_t[]> frameBuffer, platform::WindowHandle preview)
        : frameBuffer_(std::move(frameBuffer)), preview_(preview) {}
    playerapi::FrameStatus Grab(const std::string& path, GreyHistogram* histogram,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    const platform::WindowHandle preview_;
};

// Through GrabFrameAlone, with a frame buffer and a picture size of its own.
class OwnGrab : public Examiner {
public:
    explicit OwnGrab(std::unique_ptr<std::uint8_t[]> frameBuffer)
        : frameBuffer_(std::move(frameBuffer)) {}
    playerapi::FrameStatus Grab(const std::string& path, GreyHistogram* histogram,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    capture::BitmapInfoHeader format_;
};

}  // namespace core
