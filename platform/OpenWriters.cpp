#include "platform/OpenWriters.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileDescriptor.h"

namespace platform {

Writers WritersOf(int folderFd, const std::string& name) {
    struct stat before {};
    // Only a regular file is opened: opening a device or a FIFO may act.
    if (::fstatat(folderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode)) {
        return Writers::Unknown;
    }
    const FileDescriptor file(::openat(folderFd, name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
        return Writers::Unknown;
    }
    // The lease is let go at once: a writer that opens the file in between
    // waits for no more than that. No owner is set for the descriptor, so
    // no signal is sent to anyone meanwhile.
    if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    return errno == EAGAIN || errno == EBUSY ? Writers::Some : Writers::Unknown;
}

}  // namespace platform
