// One scan's claim on a folder it reads or writes: the folder opened once,
// by its path, and an exclusive lock on that very descriptor, kept while the
// object lives. Everything the scan then lists, moves or looks at again in
// the folder is reached through that descriptor (folder()), so the folder
// held is the folder written, whatever becomes of its path meanwhile.
// Nothing is created in the user's folder for the lock, and the kernel lets
// it go when the process ends, however it ends, so a crash leaves no stale
// lock behind.
//
// Two scans that hold their folders never work in the same folder at once:
// the second is told at once that the folder is busy. Where the file
// system keeps no such locks (some network shares: the lock then may not
// reach other machines), the hold is Unguarded and the scan goes on; the
// rules that make every single move safe hold without it.
//
// A hold belongs to the thread that took it; it may be let go on another.
// Movable, not copyable.
#pragma once

#include <string>

#include "platform/Folder.h"

namespace platform {

class FolderHold {
public:
    enum class State {
        Held,       // ours until this object goes
        Busy,       // another scan holds the folder now
        Unguarded,  // the file system keeps no locks: nothing is held
        Failed,     // the folder cannot be opened or used; Error() says why
    };

    // Nothing held: Failed, ENOENT.
    FolderHold() = default;
    // Opens `path` as a folder (a link on the way is followed: the path is
    // the user's choice) and tries to lock it without waiting.
    explicit FolderHold(const std::string& path);

    // How Claim takes a folder.
    struct How {
        // Whether it is written into: made when missing (its last part
        // alone, made in the folder above it and opened there, never through
        // a link put in its place meanwhile) and checked for writing on its
        // descriptor.
        bool writes = false;
        // With `writes`: whether the folders above it are made too when
        // missing (the window's result folder).
        bool makesParents = false;
        // With `writes`: whether a link at the path's last part is followed
        // (the user's own link, when the folder is first claimed). A folder
        // made again once the user's was taken away is not reached through
        // a link someone put in its place meanwhile: ELOOP.
        bool followsLink = true;
        // A hold this one may be the same folder as (the scan folder): that
        // folder is then held once, by `sharing`, which must outlive this.
        const FolderHold* sharing = nullptr;
    };
    // The folder at `path` opened once, as `how` says, and locked: Failed,
    // with the reason, when it cannot be made, opened or written.
    static FolderHold Claim(const std::string& path, const How& how);

    State state() const { return state_; }
    // The errno of the open, the lock or the check, when the state says why
    // not.
    int Error() const { return error_; }
    // The folder itself, open while this object lives (not Valid when it
    // could not be opened).
    const Folder& folder() const { return folder_; }
    // Whether `folder` is the very folder this hold opened (any path to it,
    // through links or bind mounts): a folder is held once a scan.
    bool IsFolder(const Folder& folder) const;
    // Whether another hold holds this folder for it (`How::sharing`).
    bool Shared() const { return shared_; }
    // Whether the path it was opened by still leads to it: not removed,
    // moved away or replaced since.
    bool StillAtItsPath() const;

private:
    // Locks the folder's descriptor; sets the state.
    void Lock();

    Folder folder_;
    State state_ = State::Failed;
    int error_ = 2;  // ENOENT
    bool shared_ = false;
};

}  // namespace platform
