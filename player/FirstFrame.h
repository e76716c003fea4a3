// Opens one recording file and decodes its first picture into a frame (32-bit
// BGRA, its grey levels, or both), bottom row first, that fits a frame buffer
// of a given size.
//
// A recording is a regular file that one of the accepted demuxers reads and
// that holds a decodable video stream. Anything else fails fast: opening never
// follows into a FIFO or a device, and reading and decoding are bounded in
// bytes and in time. Stateless; safe to call from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "player/Frame.h"
#include "player/PixelBudget.h"
#include "player/PixelConversion.h"
#include "playerapi/FrameStatus.h"
#include "playerapi/PlayerOperations.h"

namespace player {

struct Limits {
    std::size_t maxFrameBytes = playerapi::kFrameBufferBytes;
    std::uint64_t maxBytesRead = 48ull << 20;
    std::chrono::milliseconds maxTime{2000};
    // Larger pictures (beyond 8K) are refused before they are decoded.
    std::int64_t maxPicturePixels = 7680LL * 4320LL;
    // Zero: the first picture. More: the first key picture at least this
    // much later than the first (by the stream's clock), decoded alone; in a
    // recording that ends before, its last key picture after the first.
    // Where neither comes (key pictures far apart or none), the picture this
    // much later decoded from the first on, or the last one there is when
    // the recording or the pictures decoded run out. Where the time, a stop
    // or the bytes run out before, the decode is TimedOut: the picture it
    // reached would depend on how busy the machine was.
    std::chrono::milliseconds later{0};
    // The forms the frame is wanted in.
    FrameForms forms;
    // When set, a decode under way gives up (TimedOut) as soon as it is, and
    // a decode that has not begun does not: `cancel` is this decode's own,
    // `stop` everyone's (a scan stopped).
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // Most decoders cannot be interrupted inside a picture: a picture whose
    // decode is expected to take longer than the time left, or than this
    // when it is set, is refused (TimedOut) before it is begun.
    std::chrono::milliseconds longestPicture{0};
    // When set, the pixels of the picture being decoded are taken from it
    // for as long as the decode lasts; a picture it cannot hold now is not
    // decoded (TimedOut), nor is a stream that goes on at a larger size than
    // the one taken for it.
    PixelBudget* pixels = nullptr;
};

// Which file a path named when it was read: the same device, inode, size,
// modification and change time mean the same contents for a recording. The
// change time is the one a writer cannot set back: a file rewritten in place
// to its old size, its modification time restored, still differs in it.
struct ContentIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const ContentIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode &&
               size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds &&
               changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};

// The identity of the regular file `path` leads to now; not known for
// anything else.
ContentIdentity ContentIdentityOf(const std::string& path);

// A recording read up to its first picture and kept open, for a later look
// that costs the seek and the later picture alone rather than a second open.
// It keeps its file open, and the pixels taken for it held, until dropped.
struct KeptReading;
struct KeptReadingDeleter {
    void operator()(KeptReading* reading) const;
};
using KeptReadingPtr = std::unique_ptr<KeptReading, KeptReadingDeleter>;

// With `identity`, also which file was read: known only when the file was
// opened and did not change while it was read. With `kept`, a first picture
// given (`limits.later` zero) leaves its reading there.
playerapi::FrameStatus DecodeFirstFrame(const std::string& path, const Limits& limits, Frame* frame,
                                        ContentIdentity* identity = nullptr,
                                        KeptReadingPtr* kept = nullptr);

// The picture `limits.later` after the first of the recording `reading`
// read, exactly as DecodeFirstFrame with that limit gives it, within the
// same bytes and time as such a fresh open; the file is not opened again.
// A reading may be looked on more than once (each look reads from the
// first picture on, as its own open would).
playerapi::FrameStatus DecodeLaterFrame(KeptReading* reading, const Limits& limits, Frame* frame,
                                        ContentIdentity* identity = nullptr);

}  // namespace player
