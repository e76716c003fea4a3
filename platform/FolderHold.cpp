#include "platform/FolderHold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FolderHold::FolderHold(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        error_ = errno;
        return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    int locked = 0;
    do {
        locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        state_ = State::Held;
        return;
    }
    error_ = errno;
    // A network file system that emulates the lock with a byte range needs
    // a descriptor open for writing, which a folder never has (EBADF), or
    // has no lock service at all (ENOLCK).
    state_ = error_ == EWOULDBLOCK ? State::Busy : State::Unguarded;
}

FolderHold::~FolderHold() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderHold::IsFolder(const std::string& path) const {
    struct stat info {};
    return fd_ >= 0 && ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ &&
           info.st_ino == inode_;
}

}  // namespace platform
