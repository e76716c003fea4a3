#include "platform/FolderChanges.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// Written and closed, made (a link, a name made by another), moved in, its
// rights changed (a recording made readable): each may make a recording
// ready; moved out and removed: it is forgotten. Plain writes are not asked for: a recording is
// taken only once it is closed or has stood still, and they would wake the watcher for every block
// a recorder writes.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB |
                                IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

int MillisecondsUntil(FolderChanges::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - FolderChanges::Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

FolderChanges::FolderChanges(const std::string& folder)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (inotify_.get() < 0) {
        error_ = errno;
        return;
    }
    watch_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kMask);
    if (watch_ < 0) error_ = errno;
}

FolderChanges::Changes FolderChanges::Wait(Clock::time_point deadline) {
    Changes changes;
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch_ >= 0 ? inotify_.get() : -1, POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(fds, 2, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR && MillisecondsUntil(deadline) > 0);
    if (ready <= 0) return changes;
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        changes.woken = ::read(wake_.get(), &count, sizeof count) == sizeof count;
    }
    if ((fds[1].revents & POLLIN) == 0) return changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if ((event.mask & IN_Q_OVERFLOW) != 0) changes.overflowed = true;
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
                changes.folderGone = true;
            }
            if (event.len > 0) {
                // The name is padded with NULs up to its length.
                const char* name = buffer + at + sizeof(inotify_event);
                changes.names.emplace_back(name, ::strnlen(name, event.len));
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    if (changes.folderGone) {
        // Gone is gone for this watch: the caller lists the folder (which
        // fails until it is back) and nothing more is told.
        ::inotify_rm_watch(inotify_.get(), watch_);
        watch_ = -1;
    }
    return changes;
}

void FolderChanges::Wake() const { WakeFolderChanges(wake_.get()); }

void WakeFolderChanges(int descriptor) {
    const int saved = errno;
    const std::uint64_t one = 1;
    if (descriptor >= 0) (void)!::write(descriptor, &one, sizeof one);
    errno = saved;
}

}  // namespace platform
