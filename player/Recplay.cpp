#include "player/Recplay.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Window.h"
#include "player/FirstFrame.h"

namespace player {
namespace {

constexpr platform::LParam kCaptureDone = 1;
constexpr platform::LParam kHandBack = 2;
// Preview frames waiting for the window; more than this are dropped rather
// than queued behind a busy window.
constexpr int kMaxPendingPreviews = 2;

struct Port {
    Frame frame;
    bool opened = false;
    platform::WindowHandle preview = nullptr;
};

// A frame on its way to the window thread and back through ordinal 9.
struct PreviewFrame {
    Frame frame;
    platform::WindowHandle window = nullptr;
    std::uint64_t session = 0;
};

struct Library {
    std::mutex mutex;
    std::map<std::intptr_t, std::unique_ptr<Port>> ports;
    std::intptr_t nextPort = 1;
    platform::WindowHandle notifyWindow = nullptr;
    platform::Message notifyMessage = 0;
    std::uint64_t session = 0;
    bool started = false;
    std::set<const PreviewFrame*> pendingPreviews;
};

Library& library() {
    static Library* instance = new Library;  // outlives every static destructor
    return *instance;
}

// Runs `action` on the port under the library's lock; 0 for a port that
// does not exist.
template <typename Action>
int WithPort(std::intptr_t port, Action action) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    const auto found = lib.ports.find(port);
    if (found == lib.ports.end()) return 0;
    return action(*found->second);
}

int Startup(int) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.started = true;
    ++lib.session;
    return 1;
}

int Shutdown() {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.started = false;
    ++lib.session;  // previews still in flight are freed, not drawn
    lib.notifyWindow = nullptr;
    lib.ports.clear();
    return 1;
}

int NotifyWindow(platform::WindowHandle window, platform::Message message) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.notifyWindow = window;
    lib.notifyMessage = message;
    return 1;
}

std::intptr_t GetPort(int) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    const std::intptr_t port = lib.nextPort++;
    lib.ports.emplace(port, std::make_unique<Port>());
    return port;
}

int FreePort(std::intptr_t port) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.ports.erase(port) == 1 ? 1 : 0;
}

int OpenFile(std::intptr_t port, const char* path) {
    if (path == nullptr || WithPort(port, [](Port&) { return 1; }) == 0) return 0;
    // Decoding happens outside the lock so other ports are not held up; the
    // default limits fit the frame to the capture buffer.
    Frame frame;
    if (DecodeFirstFrame(path, Limits(), &frame) != OpenStatus::Ok) return 0;
    return WithPort(port, [&](Port& p) {
        p.frame = std::move(frame);
        p.opened = true;
        return 1;
    });
}

int DisplayWindow(std::intptr_t port, platform::WindowHandle window, const platform::Rect*, int) {
    return WithPort(port, [&](Port& p) {
        p.preview = window;
        return 1;
    });
}

int Play(std::intptr_t port) {
    Library& lib = library();
    std::unique_ptr<PreviewFrame> preview;
    platform::WindowHandle target = nullptr;
    platform::Message message = 0;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        const auto found = lib.ports.find(port);
        if (found == lib.ports.end() || !found->second->opened) return 0;
        const Port& p = *found->second;
        if (p.preview == nullptr || lib.notifyWindow == nullptr ||
            static_cast<int>(lib.pendingPreviews.size()) >= kMaxPendingPreviews) {
            return 1;
        }
        preview = std::make_unique<PreviewFrame>();
        preview->frame = p.frame;
        preview->window = p.preview;
        preview->session = lib.session;
        lib.pendingPreviews.insert(preview.get());
        target = lib.notifyWindow;
        message = lib.notifyMessage;
    }
    PreviewFrame* handed = preview.release();
    if (!platform::PostMessage(target, message, reinterpret_cast<platform::WParam>(handed),
                               kHandBack)) {
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.pendingPreviews.erase(handed);
        delete handed;
    }
    return 1;
}

int Step(std::intptr_t port) {
    return WithPort(port, [](Port& p) { return p.opened ? 1 : 0; });
}

int HandBack(platform::WParam value) {
    Library& lib = library();
    auto* handed = reinterpret_cast<PreviewFrame*>(value);
    bool draw = false;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Only frames this library handed out are taken back; anything else
        // is not ours to touch.
        if (lib.pendingPreviews.erase(handed) == 0) return 0;
        draw = lib.started && handed->session == lib.session;
    }
    std::unique_ptr<PreviewFrame> preview(handed);
    if (draw && preview->window != nullptr && preview->window->IsOwnerThread()) {
        platform::FrameView view;
        view.pixels = preview->frame.bgra.data();
        view.width = preview->frame.width;
        view.height = preview->frame.height;
        preview->window->ShowFrame(view);
    }
    return 1;
}

int PictureSize(std::intptr_t port, std::int32_t* width, std::int32_t* height) {
    if (width == nullptr || height == nullptr) return 0;
    return WithPort(port, [&](Port& p) {
        if (!p.opened) return 0;
        *width = p.frame.width;
        *height = p.frame.height;
        return 1;
    });
}

int Capture(std::intptr_t port, std::uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    Library& lib = library();
    platform::WindowHandle target = nullptr;
    platform::Message message = 0;
    const int copied = WithPort(port, [&](Port& p) {
        if (!p.opened || p.frame.bgra.size() > Limits().maxFrameBytes) return 0;
        std::memcpy(buffer, p.frame.bgra.data(), p.frame.bgra.size());
        target = lib.notifyWindow;
        message = lib.notifyMessage;
        return 1;
    });
    if (copied) platform::SendMessage(target, message, 0, kCaptureDone);
    return copied;
}

template <typename Fn>
void* Address(Fn function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace
}  // namespace player

extern "C" void* RecplayOrdinal(int ordinal) {
    using namespace player;
    switch (ordinal) {
        case 1:
            return Address(&Startup);
        case 2:
            return Address(&Shutdown);
        case 3:
            return Address(&NotifyWindow);
        case 4:
            return Address(&GetPort);
        case 5:
            return Address(&FreePort);
        case 6:
            return Address(&OpenFile);
        case 7:
            return Address(&Play);
        case 8:
            return Address(&Step);
        case 9:
            return Address(&HandBack);
        case 13:
            return Address(&PictureSize);
        case 14:
            return Address(&Capture);
        case 16:
            return Address(&DisplayWindow);
        default:
            return nullptr;
    }
}
