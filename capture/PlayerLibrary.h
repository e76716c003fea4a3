// The player library's twelve operations, reached by ordinal through one
// table of function pointers.
//
// The program binds the table from our player library, librecplay.so, which
// exports `void* RecplayOrdinal(int ordinal)`; a test installs a table of its
// own instead. The table is process-wide: bind it before a scan starts and
// leave it alone while one runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Window.h"

namespace capture {

using PlayPort = std::intptr_t;

// Ordinals of the operations, and the function types they are called with.
namespace ordinal {
inline constexpr int kStartup = 1;
inline constexpr int kShutdown = 2;
inline constexpr int kNotifyWindow = 3;
inline constexpr int kGetPort = 4;
inline constexpr int kFreePort = 5;
inline constexpr int kOpenFile = 6;
inline constexpr int kPlay = 7;
inline constexpr int kStep = 8;
inline constexpr int kHandBack = 9;
inline constexpr int kPictureSize = 13;
inline constexpr int kCapture = 14;
inline constexpr int kDisplayWindow = 16;
}  // namespace ordinal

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

struct PlayerLibrary {
    StartupFn startup = nullptr;              // 1
    ShutdownFn shutdown = nullptr;            // 2
    NotifyWindowFn notifyWindow = nullptr;    // 3
    GetPortFn getPort = nullptr;              // 4
    FreePortFn freePort = nullptr;            // 5
    OpenFileFn openFile = nullptr;            // 6
    PlayFn play = nullptr;                    // 7
    StepFn step = nullptr;                    // 8
    HandBackFn handBack = nullptr;            // 9
    PictureSizeFn pictureSize = nullptr;      // 13
    CaptureFn capture = nullptr;              // 14
    DisplayWindowFn displayWindow = nullptr;  // 16

    bool IsComplete() const;
};

// The table in use. Empty until bound or installed.
const PlayerLibrary& Player();
void InstallPlayer(const PlayerLibrary& library);

// Fills a table from a lookup by ordinal; false if any operation is missing.
bool BindByOrdinal(void* (*lookup)(int ordinal), PlayerLibrary* library);

// Loads librecplay.so (beside the running executable, else by the loader's
// search) and installs its table. Idempotent; false with `error` set when the
// library or one of its operations is missing.
bool LoadPlayerLibrary(std::string* error = nullptr);

}  // namespace capture
