// The edge between a scan and whoever hosts it: what the scan tells as it
// goes, and the result it ends with.
//
// Every call comes on the scan's own thread, in this order: OnRange once,
// OnSampleWithoutPicture for each sample that gives no picture (before any
// entry is examined), then for each settled entry OnLinkNotRepointed for each
// link its move left leading nowhere, OnEntry and, when it gave a picture,
// OnPosition; OnEnd last, once, on every path. After a stop no entry is
// settled: those examined meanwhile are not reported. A move tried again
// (a folder watched) that fails as it did the last time, for the same file,
// camera and reason, is not reported again. A host that shows
// the scan on another thread hands the calls over itself (the window does,
// through its messages).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/rules/Fingerprint.h"
#include "platform/FileVersion.h"
#include "platform/Move.h"

namespace core {

// The figures of one scan, as its summary reports them.
struct ScanSummary {
    std::int32_t total = 0;
    std::int32_t processed = 0;
    std::int32_t moved = 0;
    std::int32_t seconds = 0;
    // Recordings that matched a sample but could not be moved, and why the
    // first of them could not (a move stopped by the user is not counted).
    std::int32_t unmoved = 0;
    platform::MoveOutcome firstFailure;
    // Links that lead nowhere because they could not be pointed at their
    // moved recording, and the system's reason for the first (an errno).
    std::int32_t linksNotRepointed = 0;
    int firstLinkError = 0;
};

// How a scan ended.
enum class ScanEnd {
    Finished,              // walked to its end, or stopped by the user
    ScanFolderUnreadable,  // the folder could not be listed: nothing was examined
    ResultFolderUnusable,  // the result folder could not be made: nothing was examined
    EndedAtSample,         // the user chose not to go on without a sample
    ScanFolderBusy,        // another scan holds the scan folder: nothing was examined
    ResultFolderBusy,      // another scan holds the result folder: nothing was examined
};

struct ScanResult {
    ScanEnd end = ScanEnd::Finished;
    ScanSummary summary;
    // Why the result folder could not be made or written to (an errno), when
    // the scan ended for that.
    int resultFolderError = 0;
};

// A small copy of a grabbed picture, for people to look at (a contact
// sheet): 8-bit blue, green, red, top row first, no wider than
// kPictureWidth and no higher than kPictureHeight, its aspect kept.
struct Picture {
    static constexpr int kPictureWidth = 320;
    static constexpr int kPictureHeight = 240;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

// What a scan found for one examined entry of its folder.
struct EntryOutcome {
    std::string name;
    std::string fullPath;
    // The file at fullPath when it was taken, before anything read it: the
    // one the verdict is about, and the only one moved by it (not another
    // renamed over it, nor it written into in place since).
    std::optional<platform::FileVersion> examined;
    // Why no picture came of it; Ok when one did.
    playerapi::FrameStatus grab = playerapi::FrameStatus::Ok;
    bool hasFrame() const { return grab == playerapi::FrameStatus::Ok; }
    // One per sample, in sample order; NaN where the sample has no reference
    // frame or the entry no picture.
    std::vector<double> distances;
    // The nearest sample within the threshold (of equally near ones the
    // earlier), or -1.
    int match = -1;
    // Its picture is flat (black, grey, a covered lens): under a rule that
    // needs a scene it matches nothing, and it never becomes a camera.
    bool flat = false;
    // Its picture two seconds in (or its last) decided, its first having
    // been flat or like no camera's under a rule that looks past them.
    bool laterPicture = false;
    std::string matchLabel;     // that sample's label, when there is one
    bool becameSample = false;  // found as a new camera: the first of its recordings
    std::optional<platform::MoveOutcome> move;  // when a move was tried
    // Its picture, when the observer wants pictures and there is one.
    std::shared_ptr<const Picture> picture;
    // The print of the picture that decided (none without a picture): what
    // a recording left unmatched is grouped by (core/Proposals.h).
    Fingerprint print;
};

class ScanObserver {
public:
    virtual ~ScanObserver() = default;

    // The number of entries the folder holds, counted before the samples.
    virtual void OnRange(std::int32_t total) { (void)total; }
    // A sample gave no picture, for the reason `why`: its camera's
    // recordings will stay where they are. Returns whether to go on.
    virtual bool OnSampleWithoutPicture(const std::string& label, const std::string& path,
                                        playerapi::FrameStatus why) {
        (void)label;
        (void)path;
        (void)why;
        return true;
    }
    // A sample, given or found, with its picture when pictures are wanted
    // (null when it gave none): given samples after they are grabbed, a
    // found one just before its entry is reported.
    virtual void OnSample(int position, const std::string& label, const std::string& path,
                          const Picture* picture) {
        (void)position;
        (void)label;
        (void)path;
        (void)picture;
    }
    // The picture of the sample at `position` at `path` (its first or one
    // more) gives nothing to match by now, for the reason `why` (Ok: only a
    // flat picture), and what it gave when it was read at `readAt` (calendar
    // seconds) earlier in the same watch stands in for it; told before
    // OnSample or OnSamplePicture, which then come with that picture.
    virtual void OnSampleKept(int position, const std::string& label, const std::string& path,
                              playerapi::FrameStatus why, std::int64_t readAt) {
        (void)position;
        (void)label;
        (void)path;
        (void)why;
        (void)readAt;
    }
    // One more picture of the sample at `position` (given after its first,
    // such as its view at night), with the picture when pictures are wanted.
    virtual void OnSamplePicture(int position, const std::string& label, const std::string& path,
                                 const Picture* picture) {
        (void)position;
        (void)label;
        (void)path;
        (void)picture;
    }
    // A link in the scan folder that led to the recording just moved (the
    // link left in place or moved before it) could not be pointed at the
    // recording's new place and now leads nowhere: `link` is where it lies,
    // `error` the system's reason (an errno, 0 when none was given).
    virtual void OnLinkNotRepointed(const std::string& link, int error) {
        (void)link;
        (void)error;
    }
    // After the entry's comparisons and move; "." and ".." are not reported.
    virtual void OnEntry(const EntryOutcome& outcome) { (void)outcome; }
    // Entries taken so far, after an entry that gave a picture.
    virtual void OnPosition(std::int32_t processed) { (void)processed; }
    // The scan has ended and the player is shut down.
    virtual void OnEnd(const ScanResult& result) { (void)result; }
};

}  // namespace core
