#include "platform/NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/Folder.h"
#include "platform/NoReplaceRename.h"
#include "platform/OwnRecord.h"

namespace platform {

namespace {

// A file system that cannot make unnamed files answers so.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

}  // namespace

NewFile::NewFile(const std::string& folder, FileKind kind, mode_t mode)
    : prefix_(HiddenPrefix(kind)) {
    folderFd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ >= 0) Create(mode, -1, static_cast<uid_t>(-1));
}

NewFile::NewFile(int folderFd, FileKind kind, mode_t mode, off_t size, uid_t owner)
    : prefix_(HiddenPrefix(kind)) {
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ >= 0) Create(mode, size, owner);
}

void NewFile::Create(mode_t mode, off_t size, uid_t owner) {
    size_ = size;
    owner_ = owner == static_cast<uid_t>(-1) ? ::geteuid() : owner;
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    std::string tag;
    if (fd_ < 0 && NoUnnamedFiles(errno)) {
        // The record comes first: a crash can leave a record without its
        // file, which the cleaner drops, never a file without its record.
        // A file of known size (a copy) carries a tag at its start until its
        // writer is done; others are told by their owner, who is this user.
        if (size >= static_cast<off_t>(NewTag().size())) tag = NewTag();
        Record record;
        record.kind = kHiddenRecord;
        record.size = size;
        record.tag = tag;
        record.owner = owner_;
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            record.name = RandomName(prefix_);
            auto claim = std::make_unique<OwnRecord>();
            if (!claim->Make(folderFd_, record.name + kRecordSuffix, record)) {
                if (errno == EEXIST) continue;
                break;
            }
            fd_ = ::openat(folderFd_, record.name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ < 0) {
                const int error = errno;
                claim->Drop();
                errno = error;
                if (error == EEXIST) continue;
                break;
            }
            hiddenName_ = record.name;
            claim_ = std::move(claim);
        }
    }
    struct stat info;
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &info) != 0 ||
        (!tag.empty() && !WriteAll(fd_, tag))) {
        const int error = errno;
        if (fd_ >= 0 && !hiddenName_.empty()) ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        hiddenName_.clear();
        Forget();
        errno = error;
        return;
    }
    identity_ = IdentityOf(info);
    if (!tag.empty()) {
        tagged_ = static_cast<off_t>(tag.size());
        ::lseek(fd_, 0, SEEK_SET);
        if (claim_) claim_->Identify(identity_);
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0 && !placed_ && !hiddenName_.empty()) {
        RemoveIfStillIn(folderFd_, hiddenName_, identity_);
    }
    Forget();
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

void NewFile::Forget() {
    if (claim_) claim_->Drop();
    claim_.reset();
}

bool NewFile::NameHidden() {
    if (!hiddenName_.empty()) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    Record record;
    record.kind = kHiddenRecord;
    record.size = size_;
    record.owner = owner_;
    record.hasIdentity = true;
    record.identity = identity_;
    for (int attempt = 0; attempt < 16; ++attempt) {
        record.name = RandomName(prefix_);
        auto claim = std::make_unique<OwnRecord>();
        if (!claim->Make(folderFd_, record.name + kRecordSuffix, record)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, record.name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            hiddenName_ = record.name;
            claim_ = std::move(claim);
            return true;
        }
        const int error = errno;
        claim->Drop();
        errno = error;
        if (error != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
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
    } else if (const int error = RenameNoReplace(folderFd_, hiddenName_, folderFd_, name)) {
        errno = error;
        return false;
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
               IdentityOf(info) == IdentityOf(earlier) && info.st_size == earlier.st_size &&
               info.st_mtim.tv_sec == earlier.st_mtim.tv_sec &&
               info.st_mtim.tv_nsec == earlier.st_mtim.tv_nsec &&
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
    struct stat taken;
    if (!TakeOwner(fd_, earlier, &mode) || ::fchmod(fd_, mode) != 0 || ::fstat(fd_, &taken) != 0) {
        return false;
    }
    // Its record must name the owner it has now, the earlier file's, or a
    // crash before the exchange would leave it to nobody.
    owner_ = taken.st_uid;
    if (!NameHidden()) return false;

    if (::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (errno == ENOENT) return Place(name);
        if (!RenameUnsupported(errno)) return false;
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

bool NewFile::WriteHead(const std::string& head) {
    if (static_cast<off_t>(head.size()) != TaggedHead()) {
        errno = EINVAL;
        return false;
    }
    if (head.empty()) return true;
    if (claim_ && !claim_->Learn(head)) return false;
    return ::pwrite(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
}

bool NewFile::Named(const std::string& name) {
    Forget();
    hiddenName_.clear();
    placed_ = true;
    placedName_ = name;
    return true;
}

bool NewFile::Unplace() {
    if (!placed_ || !RemoveIfStillIn(folderFd_, placedName_, identity_)) return false;
    placed_ = false;
    return true;
}

NewLink::NewLink(int folderFd, FileKind kind, const std::string& target, uid_t owner)
    : folderFd_(folderFd) {
    Record record;
    record.kind = kLinkRecord;
    record.tag = target;
    record.owner = owner;
    for (int attempt = 0; attempt < 16; ++attempt) {
        record.name = RandomName(HiddenPrefix(kind));
        auto claim = std::make_unique<OwnRecord>();
        if (!claim->Make(folderFd, record.name + kRecordSuffix, record, true)) {
            if (errno == EEXIST) continue;
            return;
        }
        if (::symlinkat(target.c_str(), folderFd, record.name.c_str()) == 0) {
            struct stat made;
            if (::fstatat(folderFd, record.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
                claim->Keep();  // the record vouches for the link
                return;
            }
            identity_ = IdentityOf(made);
            name_ = record.name;
            claim_ = std::move(claim);
            return;
        }
        const int error = errno;
        claim->Drop();
        errno = error;
        if (error != EEXIST) return;
    }
    errno = EEXIST;
}

NewLink::~NewLink() {
    const int error = errno;  // the caller's reason stays
    if (!name_.empty()) RemoveIfStillIn(folderFd_, name_, identity_);
    if (claim_) claim_->Drop();
    errno = error;
}

bool PointLinkAt(const Folder& folder, const std::string& name, const std::string& target) {
    if (!folder.Valid()) {
        errno = folder.Error();
        return false;
    }
    struct stat looked;
    if (::fstatat(folder.Fd(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(looked.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int folderFd = folder.Fd();
    // A name nobody can foresee, recorded first: a crash before the swap
    // leaves a link that the next scan proves its own and removes, never
    // one it takes for the user's. A link is never made through another.
    const NewLink made(folderFd, FileKind::MoveLink, target, looked.st_uid);
    if (!made.Created()) return false;
    const std::string& temp = made.Name();
    ::fchownat(folderFd, temp.c_str(), looked.st_uid, looked.st_gid, AT_SYMLINK_NOFOLLOW);
    // Swapped, then the old one is looked at: only the link that was
    // looked at is replaced, never a file put there meanwhile. Whatever
    // then bears the hidden name goes with `made` only if it is the new link.
    if (::renameat2(folderFd, temp.c_str(), folderFd, name.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat old;
        if (::fstatat(folderFd, temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityOf(old) == IdentityOf(looked)) {
            ::unlinkat(folderFd, temp.c_str(), 0);
            return true;
        }
        ::renameat2(folderFd, temp.c_str(), folderFd, name.c_str(), RENAME_EXCHANGE);
        errno = EEXIST;
        return false;
    }
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        struct stat still;
        if (::fstatat(folderFd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityOf(still) == IdentityOf(looked) &&
            ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0) {
            return true;
        }
    }
    errno = error;
    return false;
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
