#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

namespace platform {

namespace {

const std::string kPatternTail = "/*";

std::string ParentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Absolute(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') return folder;
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return folder;
    std::string base(cwd.data());
    if (folder.empty() || folder == ".") return base;
    return base == "/" ? base + folder : base + "/" + folder;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies `size` bytes from `from` to `to` keeping holes as holes: only the
// data regions are read and written, the rest is left to the final length.
// `keepGoing` is looked at between chunks, so a long copy can be stopped.
bool CopyData(int from, int to, off_t size, const std::atomic<std::int32_t>* keepGoing) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    off_t offset = 0;
    while (offset < size) {
        if (keepGoing != nullptr && keepGoing->load() == 0) return false;
        off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole up to the end
            data = offset;              // no hole support: copy everything
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        offset = data;
        while (offset < hole) {
            if (keepGoing != nullptr && keepGoing->load() == 0) return false;
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(hole - offset, kChunk));
            const ssize_t got = ::pread(from, buffer.data(), want, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // shrunk under us, or unreadable
            if (::lseek(to, offset, SEEK_SET) != offset ||
                !WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) {
                return false;
            }
            offset += got;
        }
    }
    return ::ftruncate(to, size) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file still has the length and times it had when it was looked
// at: a recorder that appends changes its size and its modification time.
bool Unchanged(const struct stat& before, const struct stat& now) {
    return SameFile(before, now) && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == now.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

void SyncFolder(const std::string& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Gives `from` the name `to` unless `to` exists; `from` is gone only on
// success. `acrossFileSystems` tells a failure that a copy could mend.
MoveResult RenameNoReplace(const std::string& from, const std::string& to,
                           bool* acrossFileSystems) {
    *acrossFileSystems = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveResult::Moved;
    }
    if (errno == EEXIST) return MoveResult::DestinationExists;
    if (errno == EXDEV) *acrossFileSystems = true;
    if (errno != EINVAL && errno != ENOSYS) return MoveResult::Failed;
    // The file system has no atomic no-replace rename: a hard link is just as
    // atomic where links exist.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return MoveResult::Moved;
        ::unlink(to.c_str());
        return MoveResult::Failed;
    }
    if (errno == EEXIST) return MoveResult::DestinationExists;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return MoveResult::DestinationExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return MoveResult::Moved;
    *acrossFileSystems = errno == EXDEV;
    return MoveResult::Failed;
}

MoveResult CopyAcross(const std::string& from, const struct stat& looked, const std::string& to,
                      const std::atomic<std::int32_t>* keepGoing) {
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) return MoveResult::DestinationExists;

    // Non-blocking, so that a name that became a FIFO cannot stall the open.
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat source;
    // The file opened is the one whose data, mode and times are carried,
    // and the one that was looked at.
    if (in.get() < 0 || ::fstat(in.get(), &source) != 0) return MoveResult::Failed;
    if (!S_ISREG(source.st_mode)) return MoveResult::NotAFile;
    if (!SameFile(source, looked)) return MoveResult::SourceChanged;

    const std::string folder = ParentFolder(to);
    // A leftover of an interrupted copy never carries a recording's name.
    std::string temp = folder + "/" + kTemporaryPrefix + "XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return MoveResult::Failed;

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    const bool copied = CopyData(in.get(), out.get(), source.st_size, keepGoing) &&
                        ::fchmod(out.get(), source.st_mode & 07777) == 0 &&
                        ::futimens(out.get(), times) == 0 && ::fsync(out.get()) == 0 && out.Close();
    if (!copied) {
        ::unlink(temp.c_str());
        return keepGoing != nullptr && keepGoing->load() == 0 ? MoveResult::Stopped
                                                              : MoveResult::Failed;
    }
    // A writer that appended while the data was read: the copy is not the
    // whole recording.
    struct stat after;
    if (::fstat(in.get(), &after) != 0 || !Unchanged(source, after)) {
        ::unlink(temp.c_str());
        return MoveResult::SourceChanged;
    }
    bool acrossFileSystems = false;  // never: the temporary lies beside `to`
    const MoveResult placed = RenameNoReplace(temp, to, &acrossFileSystems);
    if (placed != MoveResult::Moved) {
        ::unlink(temp.c_str());
        return placed;
    }
    SyncFolder(folder);
    // Look once more, as late as possible: the name must still lead to the
    // file that was copied, and that file must not have grown. What remains
    // is the moment between this look and the unlink below; a write landing
    // there goes to the removed file. No lock closes it, since recorders
    // take none, and it is a few system calls long against the whole copy
    // that the looks above cover.
    struct stat last;
    struct stat named;
    const bool same = ::fstat(in.get(), &last) == 0 && Unchanged(source, last) &&
                      ::lstat(from.c_str(), &named) == 0 && SameFile(source, named);
    if (!same || ::unlink(from.c_str()) != 0) {
        // Undo the copy so that the recording is in one place, whole.
        ::unlink(to.c_str());
        SyncFolder(folder);
        return same ? MoveResult::Failed : MoveResult::SourceChanged;
    }
    SyncFolder(ParentFolder(from));
    return MoveResult::Moved;
}

// Moves a symbolic link as a link: the new one leads to the same file from
// its new folder (a relative target is made absolute), never replaces
// anything, and the old one goes only once the new one is in place.
MoveResult MoveLink(const std::string& from, const struct stat& looked, const std::string& to) {
    std::vector<char> target(static_cast<std::size_t>(looked.st_size) + 2);
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return MoveResult::Failed;
    }
    std::string leadsTo(target.data(), static_cast<std::size_t>(length));
    if (leadsTo[0] != '/') leadsTo = Absolute(ParentFolder(from)) + "/" + leadsTo;
    if (::symlink(leadsTo.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? MoveResult::DestinationExists : MoveResult::Failed;
    }
    struct stat still;
    if (::lstat(from.c_str(), &still) != 0 || !SameFile(still, looked) ||
        ::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return MoveResult::Failed;
    }
    return MoveResult::Moved;
}

}  // namespace

struct FolderEnumeration::Dir {
    explicit Dir(DIR* d) : handle(d) {}
    ~Dir() { ::closedir(handle); }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* handle;
};

FolderEnumeration::FolderEnumeration() = default;
FolderEnumeration::~FolderEnumeration() = default;

bool FolderEnumeration::Start(const std::string& pattern) {
    dir_.reset();
    hasNext_ = false;
    fullPath_.clear();
    name_.clear();
    if (pattern.size() < kPatternTail.size() ||
        pattern.compare(pattern.size() - kPatternTail.size(), kPatternTail.size(), kPatternTail) !=
            0) {
        return false;
    }
    std::string folder = pattern.substr(0, pattern.size() - kPatternTail.size());
    if (folder.empty()) folder = "/";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return false;
    dir_ = std::make_unique<Dir>(d);
    folder_ = Absolute(folder);
    if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    ReadAhead();
    return true;
}

void FolderEnumeration::ReadAhead() {
    hasNext_ = false;
    if (!dir_) return;
    if (const dirent* entry = ::readdir(dir_->handle)) {
        nextName_ = entry->d_name;
        hasNext_ = true;
    }
}

bool FolderEnumeration::HasNext() const { return hasNext_; }

bool FolderEnumeration::Step() {
    if (!hasNext_) return false;
    name_ = nextName_;
    fullPath_ = folder_ == "/" ? folder_ + name_ : folder_ + "/" + name_;
    ReadAhead();
    return hasNext_;
}

bool CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

MoveResult MoveFile(const std::string& from, const std::string& to,
                    const std::atomic<std::int32_t>* keepGoing) {
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) return MoveResult::Failed;
    if (S_ISLNK(source.st_mode)) return MoveLink(from, source, to);
    if (!S_ISREG(source.st_mode)) return MoveResult::NotAFile;
    bool acrossFileSystems = false;
    const MoveResult result = RenameNoReplace(from, to, &acrossFileSystems);
    return acrossFileSystems ? CopyAcross(from, source, to, keepGoing) : result;
}

std::int64_t CalendarClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace platform
