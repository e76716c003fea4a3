/*
 * Free functions through which core code reaches windows: each treats a null handle as a no-op
 * with a fixed answer, and otherwise checks the owner thread to either run the window's handler
 * directly or hand the call to the owner thread and wait. The application name sits in one
 * function-local string that SetApplicationName fills at start-up.
 */
#include "platform/Window.h"

namespace platform {

namespace {
// Set by each program at start-up, before any window or box exists.
std::string& applicationName() {
    // Built on first call, so it exists before any static that reads it.
    static std::string name;
    return name;
}
}  // namespace

LResult SendMessage(WindowHandle window, Message message, WParam wParam, LParam lParam) {
    if (window == nullptr) return 0;
    if (window->IsOwnerThread()) return window->HandleMessage(message, wParam, lParam);
    return window->SendFromOtherThread(message, wParam, lParam);
}

bool PostMessage(WindowHandle window, Message message, WParam wParam, LParam lParam) {
    if (window == nullptr) return false;
    return window->Post(message, wParam, lParam);
}

bool GetWindowRect(WindowHandle window, Rect* rect) {
    if (window == nullptr || rect == nullptr) return false;
    *rect = window->ScreenRect();
    return true;
}

int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               unsigned type) {
    // Only the type nibble decides: MB_YESNO|MB_ICONQUESTION (0x24) masks to 4, giving IDNO;
    // MB_OKCANCEL gives IDOK.
    if (owner == nullptr) return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    if (owner->IsOwnerThread()) return owner->ShowMessageBox(text, caption, type);
    return owner->MessageBoxFromOtherThread(text, caption, type);
}

unsigned EffectiveIcon(unsigned type) {
    // An explicit icon wins: 0x31 keeps 0x30; a bare 0x04 gets question.
    if ((type & MB_ICONMASK) != 0) return type & MB_ICONMASK;
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
            return MB_ICONQUESTION;
        case MB_OK:
        case MB_OKCANCEL:
            return MB_ICONEXCLAMATION;
        default:
            return 0;
    }
}

void SetApplicationName(const std::string& name) { applicationName() = name; }

const std::string& ApplicationName() { return applicationName(); }

std::string ApplicationNameFromPath(const std::string& executablePath) {
    std::string name = executablePath;
    const auto slash = name.find_last_of('/');
    // "/usr/bin/tool-1.2" gives "tool-1.2"; a path without '/' stays whole, and one ending in '/'
    // gives "".
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

}  // namespace platform
