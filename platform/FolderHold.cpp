#include "platform/FolderHold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Paths.h"

namespace platform {

namespace {

bool SameFolder(int fd, const struct stat& other) {
    struct stat held {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == other.st_dev &&
           held.st_ino == other.st_ino;
}

}  // namespace

FolderHold::FolderHold(const std::string& path) : folder_(Folder::Open(path)) {
    if (!folder_.Valid()) {
        error_ = folder_.Error();
        return;
    }
    Lock();
}

void FolderHold::Lock() {
    int locked = 0;
    do {
        locked = ::flock(folder_.Fd(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        state_ = State::Held;
        error_ = 0;
        return;
    }
    error_ = errno;
    // A network file system that emulates the lock with a byte range needs
    // a descriptor open for writing, which a folder never has (EBADF), or
    // has no lock service at all (ENOLCK).
    state_ = error_ == EWOULDBLOCK ? State::Busy : State::Unguarded;
}

FolderHold FolderHold::Claim(const std::string& path, const How& how) {
    FolderHold hold;
    if (how.writes && how.makesParents) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        CreateFolders(ParentFolder(trimmed));
    }
    hold.folder_ = how.writes ? Folder::OpenOrMake(path, how.followsLink) : Folder::Open(path);
    if (!hold.folder_.Valid()) {
        hold.error_ = hold.folder_.Error();
        return hold;
    }
    // Checked on the folder held, not on whatever its path leads to.
    if (how.writes && ::faccessat(hold.folder_.Fd(), ".", W_OK | X_OK, 0) != 0) {
        hold.error_ = errno;
        return hold;
    }
    if (how.sharing != nullptr && how.sharing->IsFolder(hold.folder_)) {
        hold.state_ = how.sharing->state_;
        hold.error_ = how.sharing->error_;
        hold.shared_ = true;
        return hold;
    }
    hold.Lock();
    return hold;
}

bool FolderHold::IsFolder(const Folder& folder) const {
    struct stat info {};
    return folder_.Valid() && folder.Valid() && ::fstat(folder.Fd(), &info) == 0 &&
           SameFolder(folder_.Fd(), info);
}

bool FolderHold::StillAtItsPath() const {
    struct stat named {};
    return folder_.Valid() && ::stat(folder_.Path().c_str(), &named) == 0 &&
           SameFolder(folder_.Fd(), named);
}

}  // namespace platform
