// The player library's operations: ordinal, name and the function type each
// is called with, in one list. The caller's table and its loader
// (capture/PlayerLibrary) and the library's own exports (player/Recplay.cpp)
// are all made from it, so they cannot drift apart. It lies in a folder of
// its own because both sides of the table include it and neither owns it.
//
// The twelve operations a scan calls are required; the extensions are ours
// and optional: a library without them still serves a scan, only with less
// to say about a failure, or more slowly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Window.h"
#include "playerapi/FrameStatus.h"

namespace playerapi {

using PlayPort = std::intptr_t;

// What the library tells its registered window (ordinal 3), as the lParam
// of the window's message: a capture wrote the frame (sent, and waited for,
// before the capture returns), and a preview frame to be drawn on the
// window's thread by handing it back through ordinal 9 (posted).
inline constexpr platform::LParam kNotifyCaptureDone = 1;
inline constexpr platform::LParam kNotifyHandBack = 2;

// The frame a capture writes, in bytes at most: a larger picture is scaled
// down (aspect kept) to the largest size that fits.
inline constexpr std::size_t kFrameBufferBytes = 1048576;

using StartupFn = int (*)(int reserved);
using ShutdownFn = int (*)();
using NotifyWindowFn = int (*)(platform::WindowHandle window, platform::Message message);
using GetPortFn = PlayPort (*)(int kind);
using FreePortFn = int (*)(PlayPort port);
using OpenFileFn = int (*)(PlayPort port, const char* path);
using PlayFn = int (*)(PlayPort port);
using StepFn = int (*)(PlayPort port);
using HandBackFn = int (*)(platform::WParam value);
using PictureSizeFn = int (*)(PlayPort port, std::int32_t* width, std::int32_t* height);
using CaptureFn = int (*)(PlayPort port, std::uint8_t* frameBuffer);
using DisplayWindowFn = int (*)(PlayPort port, platform::WindowHandle window,
                                const platform::Rect* rect, int mode);
// Why the last open of `port` failed: a FrameStatus as its number.
using OpenFailureFn = int (*)(PlayPort port);
// Opens as OpenFile does, with the picture `milliseconds` after the first
// (or the last there is) in place of the first.
using OpenLaterFn = int (*)(PlayPort port, const char* path, int milliseconds);
// The recordings that the next opens will ask for, in that order (the one
// about to be opened first), and the forms of their pictures they will ask
// for (see OpenPictures): the library may decode them meanwhile. Replaces
// the earlier list; no paths, nothing is read ahead. Between start-up and
// shut-down only; what an open gives is the same either way.
using NextRecordingsFn = int (*)(const char* const* paths, int count, int pictures);
// What an open asks the picture for: its colours (for Capture), its grey
// levels (for CaptureGrey), or both; one or more of these bits.
inline constexpr int kColourPicture = 1;
inline constexpr int kGreyPicture = 2;
// Opens as OpenLater does (0 milliseconds: the first picture), keeping the
// picture in the forms `pictures` names. A scan that only compares grey
// levels is spared the colours.
using OpenPicturesFn = int (*)(PlayPort port, const char* path, int milliseconds, int pictures);
// Copies the grey levels of the picture open on `port` into `frameBuffer`:
// one byte a pixel (0 black, 255 white), rows of the size PictureSize gives
// padded to 4 bytes, bottom row first; no notification is sent. 0 when the
// open did not keep them.
using CaptureGreyFn = int (*)(PlayPort port, std::uint8_t* frameBuffer);

// Moves the picture open on `port` on to the one `milliseconds` after the
// first, as OpenLater gives it, in the forms the open kept: on the reading
// the open began where the library kept it, so that the later picture costs
// its own decode rather than a second open. 0 when there is none (the port
// then holds no picture; OpenFailure says why).
using LookOnFn = int (*)(PlayPort port, int milliseconds);

// Stops the opens: each decode under way gives up as soon as it can (its
// open fails as TimedOut), and no open decodes anything until the next
// start-up or shut-down. Sets a flag and nothing more, so a signal handler
// may call it.
using StopOpensFn = int (*)();

// X(ordinal, Name, member, FunctionType)
#define KESTREL_PLAYER_OPERATIONS(X)                 \
    X(1, Startup, startup, StartupFn)                \
    X(2, Shutdown, shutdown, ShutdownFn)             \
    X(3, NotifyWindow, notifyWindow, NotifyWindowFn) \
    X(4, GetPort, getPort, GetPortFn)                \
    X(5, FreePort, freePort, FreePortFn)             \
    X(6, OpenFile, openFile, OpenFileFn)             \
    X(7, Play, play, PlayFn)                         \
    X(8, Step, step, StepFn)                         \
    X(9, HandBack, handBack, HandBackFn)             \
    X(13, PictureSize, pictureSize, PictureSizeFn)   \
    X(14, Capture, capture, CaptureFn)               \
    X(16, DisplayWindow, displayWindow, DisplayWindowFn)

#define KESTREL_PLAYER_EXTENSIONS(X)                        \
    X(17, OpenFailureOf, openFailure, OpenFailureFn)        \
    X(18, OpenLater, openLater, OpenLaterFn)                \
    X(19, NextRecordings, nextRecordings, NextRecordingsFn) \
    X(20, OpenPictures, openPictures, OpenPicturesFn)       \
    X(21, CaptureGrey, captureGrey, CaptureGreyFn)          \
    X(22, StopOpens, stopOpens, StopOpensFn)                \
    X(23, LookOn, lookOn, LookOnFn)

// The ordinals by name: ordinal::kStartup, ordinal::kOpenFile, …
namespace ordinal {
#define KESTREL_PLAYER_ORDINAL(number, Name, member, Type) inline constexpr int k##Name = number;
KESTREL_PLAYER_OPERATIONS(KESTREL_PLAYER_ORDINAL)
KESTREL_PLAYER_EXTENSIONS(KESTREL_PLAYER_ORDINAL)
#undef KESTREL_PLAYER_ORDINAL
}  // namespace ordinal

}  // namespace playerapi
