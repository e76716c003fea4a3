// Takes one frame out of one recording through the player library and wraps
// it as an image.
//
// Threading: CaptureStartup, GrabFrame, FrameToImage and CaptureShutdown run
// on the scan's worker thread, one grab at a time (they share CaptureFormat
// and CaptureDoneFlag). OnPlayerNotify runs on the window thread that receives
// WM_PLAYER_NOTIFY; a grab waits for it, so that thread must keep dispatching
// while a grab runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "playerapi/FrameStatus.h"
#include "playerapi/PlayerOperations.h"

struct _IplImage;

namespace capture {

inline constexpr platform::Message WM_PLAYER_NOTIFY = 0x0900;
inline constexpr platform::LParam PLAYER_NOTIFY_CAPTURE_DONE = playerapi::kNotifyCaptureDone;
inline constexpr platform::LParam PLAYER_NOTIFY_HAND_BACK = playerapi::kNotifyHandBack;

// The largest frame a scan can hold, in bytes.
inline constexpr std::size_t kFrameBufferSize = playerapi::kFrameBufferBytes;

// How often and how long each of the grab's three waits retries.
inline constexpr int kWaitRetries = 200;
inline constexpr int kWaitSliceMs = 10;

struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

// The size of the frame in the buffer: written by the library's picture-size
// query during a grab, kept across grabs. Worker thread only.
extern BitmapInfoHeader CaptureFormat;
// Set by a capture-done notification, cleared by a grab before it asks for a
// capture. Window thread sets, worker clears and tests.
extern std::atomic<std::uint8_t> CaptureDoneFlag;

// Readies the library for one scan; `notifyWindow` receives WM_PLAYER_NOTIFY.
void CaptureStartup(platform::WindowHandle notifyWindow);
void CaptureShutdown();

// Cuts short the library's decodes under way and lets none begin until the
// scan has ended: for a stop of a scan whose grabs run on other threads.
// Async-signal-safe; a library that cannot is not told.
void StopOpens();

// Tells the library which recordings the next grabs will open, in that
// order, the one about to be grabbed first, and whether they ask for grey
// levels too, so that it may decode them meanwhile; a library that cannot
// is not told. Between CaptureStartup and CaptureShutdown, on the scan's
// worker thread.
void NextRecordings(const std::vector<std::string>& paths, bool withGreyLevels = false);

// Grabs the first frame of the recording at `path` into `frameBuffer`
// (kFrameBufferSize bytes), showing it in `previewWindow` (may be null).
// Ok only when the library reported both the picture size and the finished
// capture in time. With `greyLevels` (kFrameBufferSize bytes, see
// GreyFormat), the same picture's grey levels too, as GrabFrameAlone gives
// them; no picture from a library that cannot give them.
playerapi::FrameStatus GrabFrame(std::uint8_t* frameBuffer, platform::WindowHandle previewWindow,
                                 const char* path, std::uint8_t* greyLevels = nullptr);

// What one grab of a worker's own asks for: which recording, which of its
// pictures, and where each form of it goes (kFrameBufferSize bytes each;
// null for a form not wanted). The buffers are borrowed for the grab only.
struct GrabRequest {
    const char* path = nullptr;
    // The picture this many milliseconds after the first (or the last there
    // is) instead of the first; no picture from a library that cannot give
    // one.
    int laterMs = 0;
    // 32-bit colours, as the capture writes them.
    std::uint8_t* colours = nullptr;
    // The picture's grey levels, of the same size (see GreyFormat); without
    // colours the colours are never worked out. No picture from a library
    // that cannot give grey levels.
    std::uint8_t* greyLevels = nullptr;
};

// A grab of a worker's own, for scans that examine several recordings at
// once: open, picture size and capture as `request` asks, with nothing
// shown and no notification waited for; the picture's size goes to
// `format`, not to CaptureFormat. It relies on the capture request having
// written the frame when it returns, as our library does, and is meant for
// a library started with no notification window. Any number of threads may
// grab at once, each with its own buffers and format.
playerapi::FrameStatus GrabFrameAlone(const GrabRequest& request, BitmapInfoHeader* format);

// One recording open on a port of a worker's own, for the looks a scan
// takes at it: its first picture, then later ones. Where the library keeps
// the open's reading, a later picture costs its own decode rather than a
// second open; it is the picture a fresh grab of it would give either way.
// One thread; the port is freed by Close or on destruction.
class RecordingLook {
public:
    RecordingLook() = default;
    ~RecordingLook() { Close(); }
    RecordingLook(const RecordingLook&) = delete;
    RecordingLook& operator=(const RecordingLook&) = delete;

    // As GrabFrameAlone, keeping the recording open for Later; the one
    // open before is closed first.
    playerapi::FrameStatus Open(const GrabRequest& request, BitmapInfoHeader* format);
    // The picture `request.laterMs` after the first of the recording
    // `request.path` names, as GrabFrameAlone would give it: on the open
    // reading where it is of that recording, else on a fresh open.
    playerapi::FrameStatus Later(const GrabRequest& request, BitmapInfoHeader* format);
    void Close();

private:
    playerapi::PlayPort port_ = 0;
    bool open_ = false;
    std::string path_;
    int pictures_ = 0;
};

// Whether the library gives a picture's grey levels on their own.
bool GrabsGreyLevels();

// The format of the grey levels of a grab whose picture has `format`: one
// byte a pixel.
inline BitmapInfoHeader GreyFormat(BitmapInfoHeader format) {
    format.biBitCount = 8;
    return format;
}

// FrameToImage for a grab of GrabFrameAlone, with the size it reported.
_IplImage* FrameToImage(const std::uint8_t* frameBuffer, const BitmapInfoHeader& format);

// The frame of such a grab without a copy: `header` is set up over the
// buffer, and is what FrameToImage would give for as long as the buffer
// holds the frame. False where FrameToImage would give no image.
bool WrapFrame(std::uint8_t* frameBuffer, const BitmapInfoHeader& format, _IplImage* header);

// Whether the library opens the recording at `path`, and why not: the open
// alone, with nothing shown or captured and no notification, so it needs no
// window and may run before a scan.
playerapi::FrameStatus OpenRecording(const char* path);

// A new 4-channel, bottom-up image holding the frame of the last successful
// grab; the caller releases it with cvReleaseImage. Null when CaptureFormat
// holds no size or one whose frame does not fit the buffer.
_IplImage* FrameToImage(const std::uint8_t* frameBuffer);

// Owns an image of FrameToImage and releases it with cvReleaseImage.
struct ImageDeleter {
    void operator()(_IplImage* image) const;
};
using OwnedImage = std::unique_ptr<_IplImage, ImageDeleter>;

// The window's handler of WM_PLAYER_NOTIFY; always 1.
platform::LResult OnPlayerNotify(platform::WParam wParam, platform::LParam lParam);

}  // namespace capture
