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
#include "core/ScanObserver.h"
#include "core/rules/MatchingRule.h"
#include "core/rules/NearestSample.h"
#include "platform/Window.h"

namespace core {

class Examiner {
public:
    // With `running`, the scan's flag: once it is cleared, nothing more is
    // grabbed (Grab then gives TimedOut).
    explicit Examiner(const MatchingRule& rule, const std::atomic<std::int32_t>* running = nullptr)
        : rule_(rule), running_(running) {}
    virtual ~Examiner() = default;

    // The fingerprint of the picture of the recording at `path`, or why
    // there is none; with `picture`, also a small copy of the picture.
    virtual playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                        std::shared_ptr<const Picture>* picture = nullptr) = 0;

    // The samples the scan was given, once their pictures are taken: from
    // then on a first picture like none of them is looked past where it is
    // examined (Examine). Shared, never changed.
    void UseSamples(std::shared_ptr<const std::vector<CameraPictures>> samples) {
        samples_ = std::move(samples);
    }

    // Grabs the entry of `outcome` (its name and full path set): sets why it
    // gave no picture, or fills in `fingerprint` (and the outcome's picture
    // when `withPicture`). With the samples in use, a picture that matches
    // none of them comes with its look past (Fingerprint::Past), under a
    // rule that looks past pictures.
    void Examine(EntryOutcome* outcome, Fingerprint* fingerprint, bool withPicture = false);

    // Under a rule that looks past a first picture: the look at the
    // recording at `path` kLaterPictureMs in (with its small copy when
    // `withPicture`), whose fingerprint can match or has no picture. The
    // picture looked at is the first key picture at or after that point;
    // where none comes within reach (key pictures far apart or none, a
    // shorter recording), the picture at the point decoded from the start,
    // or the last one there is (player/FirstFrame.h). No look once the scan
    // has stopped.
    std::shared_ptr<const Fingerprint::LookedPast> LookPast(const std::string& path,
                                                            bool withPicture);

protected:
    bool Stopped() const { return Stopped(running_); }
    static bool Stopped(const std::atomic<std::int32_t>* running) {
        return running != nullptr && running->load() == 0;
    }

    // Where a grab has just put the picture: its colours, its grey levels,
    // or both (either null when not grabbed), of the size in `format`.
    struct Grabbed {
        std::uint8_t* colours = nullptr;
        std::uint8_t* greyLevels = nullptr;
        capture::BitmapInfoHeader format;
    };
    // The buffers a grab of this examiner fills, in the forms its rule
    // compares: with colours too when `withColours`.
    virtual Grabbed GrabBuffers(bool withColours) = 0;
    // As Grab, leaving the recording open for a later look at it until
    // EndLook, where the examiner can: the look on then costs its own
    // picture rather than a second open.
    virtual playerapi::FrameStatus GrabKeepingOpen(const std::string& path,
                                                   Fingerprint* fingerprint,
                                                   std::shared_ptr<const Picture>* picture) {
        return Grab(path, fingerprint, picture);
    }
    virtual void EndLook() {}
    // The picture `ms` after the first of the recording at `path` into
    // `grabbed`'s buffers (its size into `grabbed->format`): the same
    // picture on a recording kept open as on a fresh grab.
    virtual playerapi::FrameStatus GrabLater(const std::string& path, int ms, Grabbed* grabbed);
    // What a grab of that picture into `grabbed`'s buffers asks for; `path`
    // is borrowed for as long as the request is used.
    static capture::GrabRequest LaterRequest(const std::string& path, int ms,
                                             const Grabbed& grabbed);
    // The fingerprint and picture of what a grab put in `grabbed`.
    playerapi::FrameStatus Take(const Grabbed& grabbed, Fingerprint* fingerprint,
                                std::shared_ptr<const Picture>* picture) const;
    // For a flat first picture in `fingerprint` (and `picture`): the first
    // of the pictures at kFlatLookMs that can match, in its place; the
    // first stays when none can.
    void LookPastFlat(const std::string& path, Fingerprint* fingerprint,
                      std::shared_ptr<const Picture>* picture);

    const MatchingRule& rule_;
    const std::atomic<std::int32_t>* const running_;

private:
    // The picture `ms` in, as LookPast says, into `fingerprint` (marked as
    // of a later picture) and `picture`; whether it can match.
    bool LookAt(const std::string& path, int ms, Fingerprint* fingerprint,
                std::shared_ptr<const Picture>* picture);

    std::shared_ptr<const std::vector<CameraPictures>> samples_;
};

// Through GrabFrame, with the scan's frame buffer: the picture shows in
// `preview`, and the player's notification reaches the scan's main window.
// For a rule of grey levels, in grey where the library can, as OwnGrab: one
// picture gets one verdict in the window and on the command line.
class SharedGrab : public Examiner {
public:
    SharedGrab(const MatchingRule& rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
               platform::WindowHandle preview, const std::atomic<std::int32_t>* running = nullptr);
    playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    Grabbed GrabBuffers(bool withColours) override;

    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    // For a rule of grey levels, where the library gives them: the picture
    // is still grabbed in colour, which the preview shows, and compared in
    // the same grey as a grab of its own compares.
    std::unique_ptr<std::uint8_t[]> greyBuffer_;
    const platform::WindowHandle preview_;
};

// Through GrabFrameAlone, with frame buffers of its own; for a rule of grey
// levels, in grey where the library can.
class OwnGrab : public Examiner {
public:
    OwnGrab(const MatchingRule& rule, std::unique_ptr<std::uint8_t[]> frameBuffer,
            const std::atomic<std::int32_t>* running = nullptr);
    playerapi::FrameStatus Grab(const std::string& path, Fingerprint* fingerprint,
                                std::shared_ptr<const Picture>* picture = nullptr) override;

private:
    Grabbed GrabBuffers(bool withColours) override;
    playerapi::FrameStatus GrabKeepingOpen(const std::string& path, Fingerprint* fingerprint,
                                           std::shared_ptr<const Picture>* picture) override;
    void EndLook() override { look_.Close(); }
    playerapi::FrameStatus GrabLater(const std::string& path, int ms, Grabbed* grabbed) override;

    capture::RecordingLook look_;
    std::unique_ptr<std::uint8_t[]> frameBuffer_;
    std::unique_ptr<std::uint8_t[]> greyBuffer_;  // null: grabbed in colour
};

}  // namespace core
