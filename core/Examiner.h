// How a scan looks at one entry: grab its picture and take its fingerprint
// under the scan's rule (the costly part, which several workers may do at
// once), then compare it with every sample's (cheap, done where the entry is
// settled). The verdict is the nearest sample within the threshold: a
// recording that looks like two cameras' goes to the one it looks most
// like, and of equally near samples the earlier wins. Moves are not made
// here.
//
// An examiner belongs to one thread. The window's scan examines on its own
// thread through the shared grab path (preview and notifications); each
// worker of a scan that examines several entries at once has an examiner
// with a grab path of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/Matching.h"
#include "core/ScanObserver.h"
#include "platform/Window.h"

namespace core {

class Examiner {
public:
    // With `running`, the scan's flag: once it is cleared, nothing more is
    // grabbed (Grab then gives TimedOut).
    explicit Examiner(MatchRule rule, const std::atomic<std::int32_t>* running = nullptr)
        : rule_(rule), running_(running) {}
    virtual ~Examiner() = default;

    // The fingerprint of the picture of the recording at `path`, or why
    // there is none; with `picture`, also a small copy of the picture.
    virtual playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                        std::shared_ptr<const Picture>* picture = nullptr) = 0;

    // Grabs the entry of `outcome` (its name and full path set): sets why it
    // gave no picture, or fills in `fingerprint` (and the outcome's picture
    // when `withPicture`).
    void Examine(EntryOutcome* outcome, Fingerprint* fingerprint, bool withPicture = false);

protected:
    bool Stopped() const { return Stopped(running_); }
    static bool Stopped(const std::atomic<std::int32_t>* running) {
        return running != nullptr && running->load() == 0;
    }

    const MatchRule rule_;
    const std::atomic<std::int32_t>* const running_;
};

// The fingerprints of one camera's pictures: its sample's first, then any
// more the user gave (its view at night, another preset). The nearest of
// them is the camera's distance.
using CameraPictures = std::vector<Fingerprint>;

// Sets the distances and the verdict of an entry whose picture has
// `fingerprint`, against `cameras`, in sample order, under `rule`. Every
// camera with a picture is compared: only then is the nearest known.
void Compare(MatchRule rule, const Fingerprint& fingerprint,
             const std::vector<CameraPictures>& cameras, EntryOutcome* outcome);

// Through GrabFrame, with the scan's frame buffer: the picture shows in
// `preview`, and the player's notification reaches the scan's main window.
class SharedGrab : public Examiner {
public:
    SharedGrab(MatchRule rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
               platform::WindowHandle preview, const std::atomic<std::int32_t>* running = nullptr)
        : Examiner(rule, running), frameBuffer_(std::move(frameBuffer)), preview_(preview) {}
    playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    const platform::WindowHandle preview_;
};

// Through GrabFrameAlone, with frame buffers of its own; under layout, in
// grey where the library can.
class OwnGrab : public Examiner {
public:
    OwnGrab(MatchRule rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
            const std::atomic<std::int32_t>* running = nullptr);
    playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    std::unique_ptr<std::uint8_t[]> greyBuffer_;  // null: grabbed in colour
};

}  // namespace core
