// Windows, messages and message boxes as the rest of the program sees them.
//
// A window is an object that lives on one thread (its owner) and handles
// messages there. A handle is an opaque pointer-sized value, valid while its
// window lives; controls are windows too. Core and capture code talk to
// windows only through the free functions below, so they never depend on the
// toolkit that draws the real ones.
//
// Threading: SendMessage from the owner thread runs the handler at once; from
// any other thread it waits until the owner thread has run it, which the owner
// does whenever it dispatches, also inside a message box's modal loop.
// PostMessage only queues. MessageBox may be asked for from any thread: the
// box belongs to the owner's thread and the caller waits for the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using Message = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Message box types and answers, with the values the program's texts are
// written against.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_TYPEMASK = 0x0F;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A picture handed to a window for display: 32-bit BGRA rows, bottom row
// first, each row width * 4 bytes. Borrowed for the duration of the call,
// or for as long as the window keeps `owner` when there is one.
struct FrameView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::shared_ptr<const void> owner;
};

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    // The window's own handler; always runs on the owner thread.
    virtual LResult HandleMessage(Message message, WParam wParam, LParam lParam) = 0;

    virtual bool IsOwnerThread() const = 0;
    // Runs HandleMessage on the owner thread and waits for its result.
    virtual LResult SendFromOtherThread(Message message, WParam wParam, LParam lParam) = 0;
    virtual bool Post(Message message, WParam wParam, LParam lParam) = 0;
    // Shows a modal box owned by this window; called on the owner thread only.
    virtual int ShowMessageBox(const std::string& text, const std::string& caption,
                               unsigned type) = 0;
    // Asks the owner thread to show a box and waits for its answer.
    virtual int MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                          unsigned type) = 0;
    virtual Rect ScreenRect() const = 0;
    // Displays a frame in the window; called on the owner thread only.
    virtual void ShowFrame(const FrameView& frame) = 0;
};

using WindowHandle = Window*;

// Null handles are accepted everywhere and do nothing (result 0).
LResult SendMessage(WindowHandle window, Message message, WParam wParam, LParam lParam);
bool PostMessage(WindowHandle window, Message message, WParam wParam, LParam lParam);
bool GetWindowRect(WindowHandle window, Rect* rect);

// A modal box owned by `owner` (or by nobody for a null owner, answered IDOK
// for OK boxes and IDNO for questions so that nothing is confirmed by default).
int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               unsigned type);

// The icon a box shows: the one its type names, else exclamation for OK and
// OK/Cancel boxes and question for Yes/No boxes.
unsigned EffectiveIcon(unsigned type);

// The application's name, the caption of every message box: the executable's
// file name, whole (programs here carry no extension, and a dot may be part
// of the name, as in a version). Set once at start-up.
void SetApplicationName(const std::string& name);
const std::string& ApplicationName();
std::string ApplicationNameFromPath(const std::string& executablePath);

}  // namespace platform
