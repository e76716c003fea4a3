#include "capture/FrameGrabber.h"

#include <opencv2/core/core_c.h>

#include <cstring>

#include "capture/GrabWait.h"
#include "capture/PlayerLibrary.h"

namespace capture {

BitmapInfoHeader CaptureFormat;
std::atomic<std::uint8_t> CaptureDoneFlag{0};

namespace {

constexpr int kPortKind = 1;
constexpr int kDisplayMode = 1;

// Why the library did not open the recording on `port`; a library without
// the extension cannot say more than that it failed.
playerapi::FrameStatus OpenFailureOn(const PlayerLibrary& player, PlayPort port) {
    if (player.openFailure == nullptr) return playerapi::FrameStatus::CannotOpen;
    const playerapi::FrameStatus why = playerapi::FrameStatusOf(player.openFailure(port));
    // A failed open that calls itself a success still failed.
    return why == playerapi::FrameStatus::Ok ? playerapi::FrameStatus::CannotOpen : why;
}

// A play port with the recording at `path` open, keeping the picture in the
// forms `pictures` names, or why it would not open (the port then
// released).
playerapi::FrameStatus OpenOnPort(const PlayerLibrary& player, const char* path, PlayPort* port,
                                  int laterMs = 0, int pictures = playerapi::kColourPicture) {
    // A library without the extensions has no later picture and no grey
    // levels to give.
    const bool colourOnly = pictures == playerapi::kColourPicture;
    if (laterMs > 0 && colourOnly && player.openLater == nullptr) {
        return playerapi::FrameStatus::NoPicture;
    }
    if (!colourOnly && (player.openPictures == nullptr || player.captureGrey == nullptr)) {
        return playerapi::FrameStatus::NoPicture;
    }
    *port = player.getPort(kPortKind);
    const int opened = !colourOnly   ? player.openPictures(*port, path, laterMs, pictures)
                       : laterMs > 0 ? player.openLater(*port, path, laterMs)
                                     : player.openFile(*port, path);
    if (opened != 0) return playerapi::FrameStatus::Ok;
    const playerapi::FrameStatus why = OpenFailureOn(player, *port);
    player.freePort(*port);
    return why;
}

// Asks for the picture's size until the library knows it, a slice apart,
// a bounded number of times.
bool AskPictureSize(const PlayerLibrary& player, PlayPort port, BitmapInfoHeader* format) {
    format->biBitCount = 32;
    bool known = player.pictureSize(port, &format->biWidth, &format->biHeight);
    for (int retry = 0; !known && retry < kWaitRetries; ++retry) {
        WaitSlice();
        known = player.pictureSize(port, &format->biWidth, &format->biHeight);
    }
    return known;
}

}  // namespace

void CaptureStartup(platform::WindowHandle notifyWindow) {
    const PlayerLibrary& player = Player();
    player.startup(0);
    player.notifyWindow(notifyWindow, WM_PLAYER_NOTIFY);
}

void CaptureShutdown() { Player().shutdown(); }

void StopOpens() {
    if (const playerapi::StopOpensFn stop = Player().stopOpens) stop();
}

void NextRecordings(const std::vector<std::string>& paths, bool withGreyLevels) {
    const PlayerLibrary& player = Player();
    if (player.nextRecordings == nullptr) return;
    std::vector<const char*> list;
    list.reserve(paths.size());
    for (const std::string& path : paths) list.push_back(path.c_str());
    player.nextRecordings(
        list.data(), static_cast<int>(list.size()),
        playerapi::kColourPicture | (withGreyLevels ? playerapi::kGreyPicture : 0));
}

playerapi::FrameStatus OpenRecording(const char* path) {
    const PlayerLibrary& player = Player();
    PlayPort port = 0;
    const playerapi::FrameStatus status = OpenOnPort(player, path, &port);
    if (status == playerapi::FrameStatus::Ok) player.freePort(port);
    return status;
}

playerapi::FrameStatus GrabFrame(std::uint8_t* frameBuffer, platform::WindowHandle previewWindow,
                                 const char* path, std::uint8_t* greyLevels) {
    const PlayerLibrary& player = Player();
    PlayPort port = 0;
    const int pictures =
        playerapi::kColourPicture | (greyLevels != nullptr ? playerapi::kGreyPicture : 0);
    if (const playerapi::FrameStatus opened = OpenOnPort(player, path, &port, 0, pictures);
        opened != playerapi::FrameStatus::Ok) {
        return opened;
    }
    platform::Rect rect;
    platform::GetWindowRect(previewWindow, &rect);
    player.displayWindow(port, previewWindow, &rect, kDisplayMode);
    player.play(port);

    const bool sizeKnown = AskPictureSize(player, port, &CaptureFormat);
    player.step(port);

    CaptureDoneFlag = 0;
    bool accepted = player.capture(port, frameBuffer);
    for (int retry = 0; !accepted && retry < kWaitRetries; ++retry) {
        WaitSlice();
        accepted = player.capture(port, frameBuffer);
    }

    // The flag is set on the window thread: it is read afresh after every
    // slice, never from a copy taken before the sleep.
    bool done = CaptureDoneFlag.load() != 0;
    for (int slice = 1; !done && slice <= kWaitRetries; ++slice) {
        WaitSlice();
        // A flag that turns up only after the last slice is a time-out.
        if (slice < kWaitRetries) done = CaptureDoneFlag.load() != 0;
    }
    // The grey levels of the picture the capture wrote, from the same open;
    // without them the grab gives no picture rather than a grey of another.
    if (done && greyLevels != nullptr && !player.captureGrey(port, greyLevels)) {
        player.freePort(port);
        return playerapi::FrameStatus::NoPicture;
    }
    player.freePort(port);
    // Without a size from this very grab the buffer cannot be read safely:
    // the size left over from an earlier recording need not be this frame's.
    return done && sizeKnown ? playerapi::FrameStatus::Ok : playerapi::FrameStatus::TimedOut;
}

bool GrabsGreyLevels() {
    const PlayerLibrary& player = Player();
    return player.openPictures != nullptr && player.captureGrey != nullptr;
}

namespace {

// The forms `request` asks the picture in.
int PicturesOf(const GrabRequest& request) {
    return (request.colours != nullptr ? playerapi::kColourPicture : 0) |
           (request.greyLevels != nullptr ? playerapi::kGreyPicture : 0);
}

// The size of the picture open on `port` into `format`, and its forms into
// the buffers of `request`, without a notification waited for.
playerapi::FrameStatus CaptureAlone(const PlayerLibrary& player, PlayPort port,
                                    const GrabRequest& request, BitmapInfoHeader* format) {
    std::uint8_t* const frameBuffer = request.colours;
    std::uint8_t* const greyBuffer = request.greyLevels;
    const bool sizeKnown = AskPictureSize(player, port, format);
    player.step(port);
    const auto captured = [&] {
        return (frameBuffer == nullptr || player.capture(port, frameBuffer)) &&
               (greyBuffer == nullptr || player.captureGrey(port, greyBuffer));
    };
    bool written = sizeKnown && captured();
    for (int retry = 0; sizeKnown && !written && retry < kWaitRetries; ++retry) {
        WaitSlice();
        written = captured();
    }
    return written ? playerapi::FrameStatus::Ok : playerapi::FrameStatus::TimedOut;
}

}  // namespace

playerapi::FrameStatus GrabFrameAlone(const GrabRequest& request, BitmapInfoHeader* format) {
    RecordingLook look;
    return look.Open(request, format);
}

playerapi::FrameStatus RecordingLook::Open(const GrabRequest& request, BitmapInfoHeader* format) {
    Close();
    const PlayerLibrary& player = Player();
    const int pictures = PicturesOf(request);
    if (pictures == 0) return playerapi::FrameStatus::NoPicture;
    PlayPort port = 0;
    if (const playerapi::FrameStatus opened =
            OpenOnPort(player, request.path, &port, request.laterMs, pictures);
        opened != playerapi::FrameStatus::Ok) {
        return opened;
    }
    port_ = port;
    open_ = true;
    path_ = request.path;
    pictures_ = pictures;
    const playerapi::FrameStatus captured = CaptureAlone(player, port, request, format);
    if (captured != playerapi::FrameStatus::Ok) Close();
    return captured;
}

playerapi::FrameStatus RecordingLook::Later(const GrabRequest& request, BitmapInfoHeader* format) {
    const PlayerLibrary& player = Player();
    // Another recording, other forms, or a library that cannot look on:
    // a fresh open gives the same picture.
    if (!open_ || request.laterMs <= 0 || player.lookOn == nullptr || path_ != request.path ||
        PicturesOf(request) != pictures_) {
        return Open(request, format);
    }
    if (player.lookOn(port_, request.laterMs) == 0) {
        const playerapi::FrameStatus why = OpenFailureOn(player, port_);
        Close();
        return why;
    }
    const playerapi::FrameStatus captured = CaptureAlone(player, port_, request, format);
    if (captured != playerapi::FrameStatus::Ok) Close();
    return captured;
}

void RecordingLook::Close() {
    if (open_) Player().freePort(port_);
    open_ = false;
    path_.clear();
    pictures_ = 0;
}

void ImageDeleter::operator()(_IplImage* image) const { cvReleaseImage(&image); }

_IplImage* FrameToImage(const std::uint8_t* frameBuffer) {
    return FrameToImage(frameBuffer, CaptureFormat);
}

namespace {

// The bytes a row of the frame takes in the buffer, or 0 when `format`
// holds no size or one whose frame does not fit the buffer.
std::int64_t RowSize(const BitmapInfoHeader& format) {
    const int channels = format.biBitCount / 8;
    const std::int64_t width = format.biWidth;
    const std::int64_t height = format.biHeight;
    if (channels <= 0 || width <= 0 || height <= 0) return 0;
    constexpr auto kBufferBytes = static_cast<std::int64_t>(kFrameBufferSize);
    if (width > kBufferBytes || height > kBufferBytes) return 0;
    const std::int64_t rowSize = (width * format.biBitCount / 8 + 3) / 4 * 4;
    return rowSize * height > kBufferBytes ? 0 : rowSize;
}

}  // namespace

_IplImage* FrameToImage(const std::uint8_t* frameBuffer, const BitmapInfoHeader& format) {
    const std::int64_t rowSize = RowSize(format);
    if (frameBuffer == nullptr || rowSize == 0) return nullptr;
    const int width = format.biWidth;
    const int height = format.biHeight;
    IplImage* image = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, format.biBitCount / 8);
    image->origin = IPL_ORIGIN_BL;
    if (image->widthStep != rowSize) {
        cvReleaseImage(&image);
        return nullptr;
    }
    std::memcpy(image->imageData, frameBuffer, static_cast<std::size_t>(rowSize * height));
    return image;
}

bool WrapFrame(std::uint8_t* frameBuffer, const BitmapInfoHeader& format, _IplImage* header) {
    const std::int64_t rowSize = RowSize(format);
    if (frameBuffer == nullptr || rowSize == 0) return false;
    cvInitImageHeader(header, cvSize(format.biWidth, format.biHeight), IPL_DEPTH_8U,
                      format.biBitCount / 8, IPL_ORIGIN_BL, 4);
    if (header->widthStep != rowSize) return false;
    cvSetData(header, frameBuffer, static_cast<int>(rowSize));
    return true;
}

platform::LResult OnPlayerNotify(platform::WParam wParam, platform::LParam lParam) {
    if (lParam == PLAYER_NOTIFY_CAPTURE_DONE) {
        CaptureDoneFlag = 1;
    } else if (lParam == PLAYER_NOTIFY_HAND_BACK) {
        if (const playerapi::HandBackFn handBack = Player().handBack) handBack(wParam);
    }
    return 1;
}

}  // namespace capture
