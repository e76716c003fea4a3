/*
 * Folder objects own a directory descriptor, or the errno saying why it could not be opened, along
 * with a path used only in messages. Open and OpenOrMake start from a path. OpenIn and MakeNew
 * work relative to a parent's descriptor through OpenFolderIn, which refuses links. OpenOrMake
 * splits its path into the folder above and a last part, then makes and opens that part with
 * OpenIn. CreateFolders works by path alone and recurses upward.
 */
#include "platform/Folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` in `parent` as a folder and never through a link; a link or
// a file standing there is told apart by its errno.
int OpenFolderIn(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
    // A successful open, or a failure other than ENOTDIR, is returned with errno as the kernel set
    // it.
    if (fd >= 0 || errno != ENOTDIR) return fd;
    // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link: say ELOOP then.
    struct stat there;
    // If the name cannot be looked at, or is a file, the error stays ENOTDIR.
    if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(there.st_mode)) {
        errno = ELOOP;
    } else {
        errno = ENOTDIR;
    }
    return -1;
}

// "." is the folder itself, opened anew: a message names it as it is.
std::string Join(const std::string& folder, const std::string& name) {
    if (name == ".") return folder;
    // Example: "/" and "cam" give "/cam"; "/data" and "cam" give "/data/cam".
    return folder == "/" ? folder + name : folder + "/" + name;
}

}  // namespace

Folder::Folder(int fd, int error, std::string path, bool madeNow)
    : fd_(fd), error_(error), path_(std::move(path)), madeNow_(madeNow) {}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object becomes a default Folder (fd -1, ENOENT), so its destructor closes
// nothing.
Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(std::exchange(other.error_, ENOENT)),
      path_(std::move(other.path_)),
      madeNow_(other.madeNow_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The held descriptor is closed before another is taken so it is not leaked; the
        // self-check keeps a self-move from closing its own descriptor.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::exchange(other.error_, ENOENT);
        path_ = std::move(other.path_);
        madeNow_ = other.madeNow_;
    }
    return *this;
}

Folder Folder::Open(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
    return Folder(fd, fd >= 0 ? 0 : errno, path, false);
}

Folder Folder::OpenOrMake(const std::string& path, bool followsLink) {
    if (followsLink) {
        Folder folder = Open(path);
        // Only a missing folder goes on to be made; EACCES, ENOTDIR and similar errors are
        // returned as they are.
        if (folder.Valid() || folder.error_ != ENOENT) return folder;
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of('/');
    const std::string above = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : trimmed.substr(0, slash);
    Folder made = OpenIn(Open(above), trimmed.substr(slash + 1), true);
    // Replaces the joined path with the one the caller named.
    made.path_ = path;
    return made;
}

Folder Folder::OpenIn(const Folder& parent, const std::string& name, bool create) {
    const std::string path = Join(parent.path_, name);
    if (!parent.Valid()) return Folder(-1, parent.error_, path, false);
    bool made = false;
    if (create) {
        // EEXIST is accepted: the existing folder is opened as it is, and made stays false.
        made = ::mkdirat(parent.fd_, name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return Folder(-1, errno, path, false);
    }
    const int fd = OpenFolderIn(parent.fd_, name);
    return Folder(fd, fd >= 0 ? 0 : errno, path, made && fd >= 0);
}

Folder Folder::MakeNew(const Folder& parent, const std::string& name, mode_t mode) {
    const std::string path = Join(parent.path_, name);
    if (!parent.Valid()) return Folder(-1, parent.error_, path, false);
    if (::mkdirat(parent.fd_, name.c_str(), mode) != 0) return Folder(-1, errno, path, false);
    const int fd = OpenFolderIn(parent.fd_, name);
    return Folder(fd, fd >= 0 ? 0 : errno, path, fd >= 0);
}

Folder Folder::Unusable(const std::string& path, int error) {
    return Folder(-1, error, path, false);
}

bool Folder::IsNamedIn(const Folder& parent, const std::string& name) const {
    struct stat held {};
    struct stat named {};
    return Valid() && parent.Valid() && ::fstat(fd_, &held) == 0 &&
           ::fstatat(parent.fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool CreateFolders(const std::string& path) {
    struct stat info;
    const auto isFolder = [&] { return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode); };
    if (path.empty() || isFolder()) return true;
    // Searching from size-2 skips one trailing slash: "/a/b/" finds the slash at 2, so the parent
    // is "/a"; a slash at 0 means the root, which is never recursed into.
    const std::size_t slash = path.find_last_of('/', path.size() - 2);
    if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash))) {
        return false;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    // After EEXIST, a folder there means it was just made; anything else there is reported as
    // ENOTDIR.
    if (isFolder()) return true;  // made meanwhile by someone else
    errno = ENOTDIR;
    return false;
}

}  // namespace platform
