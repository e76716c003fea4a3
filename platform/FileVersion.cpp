#include "platform/FileVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/FileDescriptor.h"
#include "platform/Folder.h"

namespace platform {

namespace {

// Up to `size` bytes from the start of the file open as `fd`; false when it
// cannot be read.
bool ReadHead(int fd, std::size_t size, std::string* head) {
    head->assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, head->data() + got, size - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return false;
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    head->resize(got);
    return true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<FileVersion> FileVersion::Of(const Folder& folder, const std::string& name) {
    struct stat named {};
    if (!folder.Valid() || ::fstatat(folder.Fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking, so that a name that became a FIFO cannot stall the open.
    const FileDescriptor file(::openat(folder.Fd(), name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0) {
        // Unreadable: told by its place and times alone, as the examination
        // cannot read it either.
        FileVersion version;
        version.identity_ = IdentityOf(named);
        version.size_ = named.st_size;
        version.modified_ = named.st_mtim;
        version.changed_ = named.st_ctim;
        return version;
    }
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !(IdentityOf(opened) == IdentityOf(named))) {
        return std::nullopt;
    }
    return Of(file.get(), opened);
}

FileVersion FileVersion::Of(int fd, const struct stat& info) {
    FileVersion version;
    version.identity_ = IdentityOf(info);
    version.size_ = info.st_size;
    version.modified_ = info.st_mtim;
    version.changed_ = info.st_ctim;
    version.headRead_ = ReadHead(fd, kHeadBytes, &version.head_);
    return version;
}

bool FileVersion::Admits(int fd, const struct stat& now) const {
    if (!(IdentityOf(now) == identity_) || now.st_size < size_) return false;
    // A file that could not be read when it was looked at gave no picture
    // to decide by; it is told by its size and time.
    if (!headRead_) return now.st_size == size_ && SameTime(now.st_mtim, modified_);
    return StartsSo(fd);
}

bool FileVersion::StartsSo(int fd) const {
    if (!headRead_) return true;
    std::string head;
    return ReadHead(fd, head_.size(), &head) && head == head_;
}

FileVersion::Mark FileVersion::Marked() const {
    Mark mark;
    mark.identity = identity_;
    mark.size = size_;
    mark.modified = modified_;
    mark.changed = changed_;
    mark.head = std::hash<std::string>()(head_);
    mark.headRead = headRead_;
    return mark;
}

bool FileVersion::Unchanged(const Mark& earlier) const {
    // A change within a disk's tick of time leaves the times as they were
    // and shows in the bytes; a change past the first bytes moves the
    // inode's time, which no writer sets.
    return headRead_ && earlier.headRead && identity_ == earlier.identity &&
           size_ == earlier.size && SameTime(modified_, earlier.modified) &&
           SameTime(changed_, earlier.changed) && std::hash<std::string>()(head_) == earlier.head;
}

}  // namespace platform
