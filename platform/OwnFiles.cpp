#include "platform/OwnFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

namespace {

// Every hidden name the program gives starts so; a record is the hidden
// name with this after it.
const std::string kHiddenStart = ".kestrelSort-";
const std::string kRecordSuffix = ".own";
const std::string kRecordHeader = "kestrelSort temporary\n";

std::string RecordText(const FileIdentity& identity) {
    return kRecordHeader + std::to_string(identity.device) + " " + std::to_string(identity.inode) +
           "\n";
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Whether `name` in the folder `folderFd` still leads to `identity`.
bool StillLeadsTo(int folderFd, const std::string& name, const FileIdentity& identity) {
    struct stat now;
    return ::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(now) == identity;
}

bool RemoveNameIfStill(int folderFd, const std::string& name, const FileIdentity& identity) {
    return StillLeadsTo(folderFd, name, identity) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

// A file system that cannot make unnamed files answers so.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// A rename flag or a hard link the file system does not know.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// The identity a record names, when `fd` is a record this user made.
bool ReadRecord(int fd, FileIdentity* identity) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1 || info.st_size > 256) {
        return false;
    }
    char text[257] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    const std::string content(text, static_cast<std::size_t>(got));
    if (content.compare(0, kRecordHeader.size(), kRecordHeader) != 0) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    if (std::sscanf(content.c_str() + kRecordHeader.size(), "%llu %llu%c", &device, &inode, &end) !=
            3 ||
        end != '\n') {
        return false;
    }
    identity->device = static_cast<dev_t>(device);
    identity->inode = static_cast<ino_t>(inode);
    return RecordText(*identity) == content;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }

std::string RandomName(const std::string& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string name = prefix;
    for (const unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

NewFile::NewFile(const std::string& folder, const std::string& hiddenPrefix, mode_t mode)
    : prefix_(hiddenPrefix) {
    folderFd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return;
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ < 0 && NoUnnamedFiles(errno)) {
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            const std::string name = RandomName(prefix_);
            fd_ = ::openat(folderFd_, name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) hiddenName_ = name;
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    struct stat info;
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &info) != 0) {
        const int error = errno;
        if (fd_ >= 0 && !hiddenName_.empty()) ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        hiddenName_.clear();
        errno = error;
        return;
    }
    identity_ = IdentityOf(info);
    if (!hiddenName_.empty()) Record();
}

NewFile::~NewFile() {
    if (fd_ >= 0 && !placed_ && !hiddenName_.empty()) {
        RemoveNameIfStill(folderFd_, hiddenName_, identity_);
    }
    Forget();
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

void NewFile::Forget() {
    if (!recordName_.empty()) RemoveNameIfStill(folderFd_, recordName_, recordIdentity_);
    recordName_.clear();
}

bool NewFile::NameHidden() {
    if (!hiddenName_.empty()) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = RandomName(prefix_);
        if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            hiddenName_ = name;
            Record();
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void NewFile::Record() {
    // Made once the named file exists and is locked, so that a cleaner never
    // finds a record whose file is still to come. Without a record a
    // leftover of a crash stays for good: it cannot be told from a file of
    // someone else's.
    const std::string record = hiddenName_ + kRecordSuffix;
    FileDescriptor recordFd(::openat(folderFd_, record.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info;
    if (recordFd.get() < 0 || ::fstat(recordFd.get(), &info) != 0) return;
    recordName_ = record;
    recordIdentity_ = IdentityOf(info);
    if (!WriteAll(recordFd.get(), RecordText(identity_))) Forget();
}

bool NewFile::Place(const std::string& name) {
    if (fd_ < 0 || placed_) {
        errno = EBADF;
        return false;
    }
    if (hiddenName_.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // Without /proc only a privileged process may name an open file.
            if (errno != ENOENT || ::linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) != 0) {
                return false;
            }
        }
    } else if (::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(),
                           RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST || !Unsupported(errno)) return false;
        // No atomic no-replace rename here: a hard link is as atomic where
        // there are links; elsewhere the name is looked at just before.
        if (::linkat(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), 0) == 0) {
            RemoveNameIfStill(folderFd_, hiddenName_, identity_);
        } else {
            if (errno == EEXIST || !Unsupported(errno)) return false;
            struct stat taken;
            if (::fstatat(folderFd_, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
                return false;
            }
            if (::renameat(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str()) != 0) {
                return false;
            }
        }
    }
    return Named(name);
}

bool NewFile::Replace(const std::string& name, const struct stat& earlier,
                      const std::function<bool(int fd)>& stillIt) {
    if (fd_ < 0 || placed_) {
        errno = EBADF;
        return false;
    }
    // The change time is compared only before the name moves: a rename
    // sets it anew.
    const auto isEarlier = [&](const std::string& at, bool sameTime) {
        FileDescriptor old(
            ::openat(folderFd_, at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        // A file made in its place may have been given the same inode
        // number; its change time tells it apart.
        return old.get() >= 0 && ::fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode) &&
               IdentityOf(info) == IdentityOf(earlier) &&
               (!sameTime || (info.st_ctim.tv_sec == earlier.st_ctim.tv_sec &&
                              info.st_ctim.tv_nsec == earlier.st_ctim.tv_nsec)) &&
               stillIt(old.get());
    };
    struct stat now;
    if (::fstatat(folderFd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT && Place(name);
    }
    if (!isEarlier(name, true)) {
        errno = EEXIST;
        return false;
    }
    mode_t mode = 0;
    if (!TakeOwner(fd_, earlier, &mode) || ::fchmod(fd_, mode) != 0 || !NameHidden()) return false;

    if (::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (errno == ENOENT) return Place(name);
        if (!Unsupported(errno)) return false;
        // No exchange here: the earlier file is looked at once more just
        // before the rename.
        if (!isEarlier(name, true)) {
            errno = EEXIST;
            return false;
        }
        if (::renameat(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str()) != 0) return false;
    } else if (isEarlier(hiddenName_, false)) {
        // The hidden name now leads to the earlier file, which was checked.
        ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
    } else {
        // Something else had taken its place meanwhile: it goes back.
        ::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), RENAME_EXCHANGE);
        errno = EEXIST;
        return false;
    }
    return Named(name);
}

bool NewFile::Named(const std::string& name) {
    Forget();
    hiddenName_.clear();
    placed_ = true;
    placedName_ = name;
    return true;
}

bool NewFile::Unplace() {
    if (!placed_ || !RemoveNameIfStill(folderFd_, placedName_, identity_)) return false;
    placed_ = false;
    return true;
}

int RemoveLeftoverTemporaries(const std::string& folder) {
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) return 0;
    std::vector<std::string> records;
    {
        DIR* d = ::fdopendir(::dup(folderFd.get()));
        if (d == nullptr) return 0;
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name.compare(0, kHiddenStart.size(), kHiddenStart) == 0 &&
                EndsWith(name, kRecordSuffix)) {
                records.push_back(name);
            }
        }
        ::closedir(d);
    }
    int removed = 0;
    for (const std::string& record : records) {
        FileDescriptor recordFd(::openat(folderFd.get(), record.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        FileIdentity named;
        struct stat recordInfo;
        if (recordFd.get() < 0 || !ReadRecord(recordFd.get(), &named) ||
            ::fstat(recordFd.get(), &recordInfo) != 0) {
            continue;
        }
        const std::string name = record.substr(0, record.size() - kRecordSuffix.size());
        struct stat info;
        const bool there = ::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISREG(info.st_mode) && IdentityOf(info) == named) {
            // A running copy holds the lock; the name must still be the file
            // that was locked when it goes.
            FileDescriptor leftover(::openat(folderFd.get(), name.c_str(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened;
            if (leftover.get() < 0 || ::fstat(leftover.get(), &opened) != 0 ||
                !(IdentityOf(opened) == named) || ::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
                continue;
            }
            if (!RemoveNameIfStill(folderFd.get(), name, named)) continue;
            ++removed;
        }
        // The record has nothing left to vouch for: its file is gone, or
        // the name now belongs to another file, which stays.
        RemoveNameIfStill(folderFd.get(), record, IdentityOf(recordInfo));
    }
    if (removed > 0) ::fsync(folderFd.get());
    return removed;
}

bool RemoveIfStill(const std::string& path, const FileIdentity& identity) {
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && IdentityOf(now) == identity &&
           ::unlink(path.c_str()) == 0;
}

bool TakeOwner(int fd, const struct stat& earlier, mode_t* mode) {
    if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
        // Not allowed to give the file away: the group may still be kept.
        (void)::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    *mode = earlier.st_mode & 07777;
    if (now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) {
        *mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    return true;
}

}  // namespace platform
