// What changed in one folder, as the kernel tells it, and a way to wait for
// it without spending anything while nothing happens.
//
// The kernel names the entries written and closed, created, moved in or
// changed in their rights. It tells nothing of what another machine does on
// a network disk, and drops what it had to tell when too much happened at
// once (Overflowed): a watcher lists the whole folder again for those.
// Where the folder cannot be watched at all, Watching() is false and the
// waits only end at their deadline or a wake.
//
// Wait is for one thread; Wake may be called from any thread and from a
// signal handler.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

class FolderChanges {
public:
    using Clock = std::chrono::steady_clock;

    explicit FolderChanges(const std::string& folder);
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Whether the kernel tells this folder's changes.
    bool Watching() const { return watch_ >= 0; }
    // Why it does not (an errno), when it does not.
    int Error() const { return error_; }

    struct Changes {
        std::vector<std::string> names;  // entries that changed, in the order told
        bool overflowed = false;         // some were lost: list the folder again
        bool folderGone = false;         // the folder itself was removed or moved away
        bool woken = false;              // Wake was called
    };
    // Waits until something changes, Wake is called or `deadline` passes
    // (at once when it has), and says what.
    Changes Wait(Clock::time_point deadline);
    // Ends the wait under way, or the next one, at once. Async-signal-safe.
    void Wake() const;
    // The descriptor Wake writes to, for a signal handler that cannot reach
    // this object.
    int WakeDescriptor() const { return wake_.get(); }

private:
    FileDescriptor inotify_;
    FileDescriptor wake_;
    int watch_ = -1;
    int error_ = 0;
};

// Wakes the FolderChanges whose WakeDescriptor() is `descriptor`.
// Async-signal-safe.
void WakeFolderChanges(int descriptor);

}  // namespace platform
