// One scan's hold on a folder it reads or writes: an exclusive lock on the
// folder's own descriptor, kept while the object lives. Nothing is created
// in the user's folder for it, and the kernel lets it go when the process
// ends, however it ends, so a crash leaves no stale lock behind.
//
// Two scans that hold their folders never work in the same folder at once:
// the second is told at once that the folder is busy. Where the file
// system keeps no such locks (some network shares: the lock then may not
// reach other machines), the hold is Unguarded and the scan goes on; the
// rules that make every single move safe hold without it.
//
// A hold belongs to the thread that took it; it may be let go on another.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class FolderHold {
public:
    enum class State {
        Held,       // ours until this object goes
        Busy,       // another scan holds the folder now
        Unguarded,  // the file system keeps no locks: nothing is held
        Failed,     // the folder cannot be opened; Error() says why
    };

    // Opens `path` as a folder (a link on the way is followed: the path is
    // the user's choice) and tries to lock it without waiting.
    explicit FolderHold(const std::string& path);
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    State state() const { return state_; }
    // The errno of the open or of the lock, when the state says why not.
    int Error() const { return error_; }
    // Whether `path` names the very folder this hold opened (any path to
    // it, through links or bind mounts): a folder is held once a scan.
    bool IsFolder(const std::string& path) const;

private:
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    State state_ = State::Failed;
    int error_ = 0;
};

}  // namespace platform
