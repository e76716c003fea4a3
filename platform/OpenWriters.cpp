#include "platform/OpenWriters.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileDescriptor.h"

namespace platform {

namespace {

// The kernel makes whoever takes a lease the owner of its descriptor and
// tells it by SIGIO when a writer's open breaks the lease; that signal's
// default ends the process, in the very moment a recorder opens a
// recording again. A break is asked for instead (WriterWaits), so the
// signal is ignored, unless something else handles it.
void IgnoreLeaseBreakSignal() {
    static const bool ignored = [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0) return false;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return true;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    (void)ignored;
}

}  // namespace

ReadLease::ReadLease(int fd) : fd_(fd) {
    IgnoreLeaseBreakSignal();
    held_ = ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    writerHolds_ = !held_ && (errno == EAGAIN || errno == EBUSY);
    // Taking a lease makes this process the descriptor's owner, whom a
    // writer's open would send SIGIO, which ends a process that does not
    // expect it: the lease has no owner, and its break is asked for instead.
    if (held_) ::fcntl(fd_, F_SETOWN, 0);
}

ReadLease::~ReadLease() {
    if (held_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
}

bool ReadLease::WriterWaits() const { return held_ && ::fcntl(fd_, F_GETLEASE) != F_RDLCK; }

Writers WritersOf(int folderFd, const std::string& name) {
    struct stat before {};
    // Only a regular file is opened: opening a device or a FIFO may act.
    if (::fstatat(folderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode)) {
        return Writers::Unknown;
    }
    const FileDescriptor file(::openat(folderFd, name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Someone holds a lease that an open for reading breaks: a lease to
    // write it, as a file server takes for a client that writes.
    if (file.get() < 0 && errno == EWOULDBLOCK) return Writers::Some;
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
        return Writers::Unknown;
    }
    // The lease is let go at once: a writer that opens the file in between
    // waits for no more than that.
    const ReadLease lease(file.get());
    if (!lease.Known()) return Writers::Unknown;
    return lease.WriterHolds() ? Writers::Some : Writers::None;
}

}  // namespace platform
