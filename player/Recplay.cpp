#include "player/Recplay.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "player/FirstFrame.h"
#include "player/ReadAhead.h"
#include "playerapi/PlayerOperations.h"

namespace player {
namespace {

constexpr platform::LParam kCaptureDone = playerapi::kNotifyCaptureDone;
constexpr platform::LParam kHandBack = playerapi::kNotifyHandBack;

struct Port {
    // Shared with the preview, which may still be on its way to the window
    // when the port is freed.
    std::shared_ptr<const Frame> frame;
    platform::WindowHandle preview = nullptr;
    playerapi::FrameStatus failure = playerapi::FrameStatus::Ok;  // of the last open
    // What the last open asked for, and its reading where it was kept, for
    // a look on past its first picture (LookOn).
    std::string path;
    int pictures = 0;
    KeptReadingPtr reading;
};

// What a hand-back message carries: proof that the library sent it, and the
// scan it belongs to.
struct Ticket {
    std::uint64_t session = 0;
};

// Set by a stop (ordinal 22): every decode under way gives up, and none
// begins until the next start-up. Outside the library's object, so that a
// signal handler may set it before anything else was ever called.
std::atomic<bool> stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop");

Limits StoppableLimits() {
    Limits limits;
    limits.stop = &stopped;
    return limits;
}

struct Library {
    std::mutex mutex;
    std::map<std::intptr_t, std::unique_ptr<Port>> ports;
    std::intptr_t nextPort = 1;
    platform::WindowHandle notifyWindow = nullptr;
    platform::Message notifyMessage = 0;
    std::uint64_t session = 0;
    bool started = false;
    // The newest frame for the preview. Frames that come faster than the
    // window draws them replace each other here, so the window always draws
    // the latest one and never falls behind; one ticket at a time is on its
    // way to fetch it.
    std::shared_ptr<const Frame> latestPreview;
    platform::WindowHandle latestPreviewWindow = nullptr;
    std::set<const Ticket*> tickets;
    // Has its own lock; never called with the library's held.
    ReadAhead readAhead{StoppableLimits()};
};

Library& library() {
    static Library* instance = new Library;  // outlives every static destructor
    return *instance;
}

// Whether `pictures` names one or more forms of a picture, and only those
// there are.
bool KnownPictures(int pictures) {
    const int known = playerapi::kColourPicture | playerapi::kGreyPicture;
    return pictures > 0 && (pictures & ~known) == 0;
}

FrameForms FormsOf(int pictures) {
    FrameForms forms;
    forms.colour = (pictures & playerapi::kColourPicture) != 0;
    forms.grey = (pictures & playerapi::kGreyPicture) != 0;
    return forms;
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
    stopped.store(false);
    return 1;
}

int StopOpens() {
    stopped.store(true);
    return 1;
}

int Shutdown() {
    Library& lib = library();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.started = false;
        ++lib.session;  // previews still in flight are freed, not drawn
        lib.notifyWindow = nullptr;
        lib.latestPreview.reset();
        lib.ports.clear();
    }
    // Decodes under way are cut short; nothing read ahead outlives the scan.
    lib.readAhead.Stop();
    // A stop lasts until the scan it stopped has ended.
    stopped.store(false);
    return 1;
}

int NextRecordings(const char* const* paths, int count, int pictures) {
    if (count < 0 || (count > 0 && paths == nullptr) || !KnownPictures(pictures)) return 0;
    Library& lib = library();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        if (!lib.started) return 0;
    }
    std::vector<std::string> wanted;
    for (int i = 0; i < count; ++i) {
        if (paths[i] != nullptr) wanted.emplace_back(paths[i]);
    }
    lib.readAhead.Want(wanted, FormsOf(pictures));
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
    std::unique_ptr<Port> freed;  // its reading closed outside the lock
    std::lock_guard<std::mutex> lock(lib.mutex);
    const auto found = lib.ports.find(port);
    if (found == lib.ports.end()) return 0;
    freed = std::move(found->second);
    lib.ports.erase(found);
    return 1;
}

int OpenPictures(std::intptr_t port, const char* path, int milliseconds, int pictures) {
    if (path == nullptr || milliseconds < 0 || !KnownPictures(pictures) ||
        WithPort(port, [](Port&) { return 1; }) == 0) {
        return 0;
    }
    // Decoding happens outside the lock so other ports are not held up; the
    // default limits fit the frame to the capture buffer. A first picture
    // read ahead is the one this decode would give, of the same file, in
    // the forms asked for (and perhaps more). A first picture decoded here
    // keeps its reading on the port for a later look.
    std::shared_ptr<Frame> frame;
    KeptReadingPtr reading;
    playerapi::FrameStatus status = playerapi::FrameStatus::NoPicture;
    if (milliseconds != 0 || !library().readAhead.Take(path, FormsOf(pictures), &frame, &status)) {
        Limits limits = StoppableLimits();
        limits.later = std::chrono::milliseconds(milliseconds);
        limits.forms = FormsOf(pictures);
        frame = std::make_shared<Frame>();
        status = DecodeFirstFrame(path, limits, frame.get(), nullptr, &reading);
    }
    return WithPort(port, [&](Port& p) {
        p.failure = status;
        p.path = path;
        p.pictures = pictures;
        p.reading = std::move(reading);
        p.frame.reset();
        if (status != playerapi::FrameStatus::Ok) return 0;
        p.frame = std::move(frame);
        return 1;
    });
}

int LookOn(std::intptr_t port, int milliseconds) {
    if (milliseconds <= 0) return 0;
    std::string path;
    int pictures = 0;
    KeptReadingPtr reading;
    if (WithPort(port, [&](Port& p) {
            path = p.path;
            pictures = p.pictures;
            reading = std::move(p.reading);
            p.frame.reset();
            return KnownPictures(p.pictures) ? 1 : 0;
        }) == 0) {
        return 0;
    }
    // Without a reading of its own (the first picture was read ahead), the
    // port opens the recording afresh: the same picture, at an open's cost.
    if (!reading) return OpenPictures(port, path.c_str(), milliseconds, pictures);
    Limits limits = StoppableLimits();
    limits.later = std::chrono::milliseconds(milliseconds);
    limits.forms = FormsOf(pictures);
    auto frame = std::make_shared<Frame>();
    const playerapi::FrameStatus status = DecodeLaterFrame(reading.get(), limits, frame.get());
    return WithPort(port, [&](Port& p) {
        p.failure = status;
        p.reading = std::move(reading);
        if (status != playerapi::FrameStatus::Ok) return 0;
        p.frame = std::move(frame);
        return 1;
    });
}

int OpenLater(std::intptr_t port, const char* path, int milliseconds) {
    return OpenPictures(port, path, milliseconds, playerapi::kColourPicture);
}

int OpenFile(std::intptr_t port, const char* path) { return OpenLater(port, path, 0); }

int OpenFailureOf(std::intptr_t port) {
    return WithPort(port, [](Port& p) { return static_cast<int>(p.failure); });
}

int DisplayWindow(std::intptr_t port, platform::WindowHandle window, const platform::Rect*, int) {
    return WithPort(port, [&](Port& p) {
        p.preview = window;
        return 1;
    });
}

int Play(std::intptr_t port) {
    Library& lib = library();
    std::unique_ptr<Ticket> ticket;
    platform::WindowHandle target = nullptr;
    platform::Message message = 0;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        const auto found = lib.ports.find(port);
        if (found == lib.ports.end() || !found->second->frame) return 0;
        const Port& p = *found->second;
        // A picture kept in grey only is not shown.
        if (p.preview == nullptr || lib.notifyWindow == nullptr || p.frame->bgra.empty()) return 1;
        lib.latestPreview = p.frame;
        lib.latestPreviewWindow = p.preview;
        if (!lib.tickets.empty()) return 1;  // the ticket on its way fetches this one
        ticket = std::make_unique<Ticket>();
        ticket->session = lib.session;
        lib.tickets.insert(ticket.get());
        target = lib.notifyWindow;
        message = lib.notifyMessage;
    }
    Ticket* handed = ticket.release();
    if (!platform::PostMessage(target, message, reinterpret_cast<platform::WParam>(handed),
                               kHandBack)) {
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.tickets.erase(handed);
        delete handed;
    }
    return 1;
}

int Step(std::intptr_t port) {
    return WithPort(port, [](Port& p) { return p.frame ? 1 : 0; });
}

int HandBack(platform::WParam value) {
    Library& lib = library();
    auto* handed = reinterpret_cast<Ticket*>(value);
    std::shared_ptr<const Frame> frame;
    platform::WindowHandle window = nullptr;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Only tickets this library handed out are taken back; anything else
        // is not ours to touch.
        if (lib.tickets.erase(handed) == 0) return 0;
        if (lib.started && handed->session == lib.session) {
            frame = std::move(lib.latestPreview);
            window = lib.latestPreviewWindow;
        }
        lib.latestPreview.reset();
    }
    delete handed;
    if (frame && window != nullptr && window->IsOwnerThread()) {
        platform::FrameView view;
        view.pixels = frame->bgra.data();
        view.width = frame->width;
        view.height = frame->height;
        view.owner = frame;  // the window may keep it until it draws
        window->ShowFrame(view);
    }
    return 1;
}

int PictureSize(std::intptr_t port, std::int32_t* width, std::int32_t* height) {
    if (width == nullptr || height == nullptr) return 0;
    return WithPort(port, [&](Port& p) {
        if (!p.frame) return 0;
        *width = p.frame->width;
        *height = p.frame->height;
        return 1;
    });
}

int Capture(std::intptr_t port, std::uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    Library& lib = library();
    platform::WindowHandle target = nullptr;
    platform::Message message = 0;
    const int copied = WithPort(port, [&](Port& p) {
        if (!p.frame || p.frame->bgra.empty() || p.frame->bgra.size() > Limits().maxFrameBytes) {
            return 0;
        }
        std::memcpy(buffer, p.frame->bgra.data(), p.frame->bgra.size());
        target = lib.notifyWindow;
        message = lib.notifyMessage;
        return 1;
    });
    if (copied) platform::SendMessage(target, message, 0, kCaptureDone);
    return copied;
}

// Our own: nobody waits to hear of it.
int CaptureGrey(std::intptr_t port, std::uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    return WithPort(port, [&](Port& p) {
        if (!p.frame || p.frame->grey.empty() || p.frame->grey.size() > Limits().maxFrameBytes) {
            return 0;
        }
        std::memcpy(buffer, p.frame->grey.data(), p.frame->grey.size());
        return 1;
    });
}

template <typename Fn>
void* Address(Fn function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace
}  // namespace player

extern "C" void* RecplayOrdinal(int ordinal) {
    // The list's function types are checked against the functions here: a
    // signature that drifts does not compile.
    switch (ordinal) {
#define KESTREL_PLAYER_EXPORT(number, Name, member, Type) \
    case number:                                          \
        return player::Address<playerapi::Type>(&player::Name);
        KESTREL_PLAYER_OPERATIONS(KESTREL_PLAYER_EXPORT)
        KESTREL_PLAYER_EXTENSIONS(KESTREL_PLAYER_EXPORT)
#undef KESTREL_PLAYER_EXPORT
        default:
            return nullptr;
    }
}
