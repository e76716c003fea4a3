#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace platform {

namespace {

const std::string kPatternTail = "/*";
void (*beforePlaceHook)(const std::string&) = nullptr;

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

bool CopyData(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return false;
    }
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

MoveResult CopyAcross(const std::string& from, const std::string& to) {
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) return MoveResult::DestinationExists;

    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat source;
    // The file opened is the one whose data, mode and times are carried.
    if (in.get() < 0 || ::fstat(in.get(), &source) != 0) return MoveResult::Failed;
    if (!S_ISREG(source.st_mode)) return MoveResult::NotAFile;

    const std::string folder = ParentFolder(to);
    std::string temp = folder + "/.kestrelSort-move-XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return MoveResult::Failed;

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    const bool copied = CopyData(in.get(), out.get()) &&
                        ::fchmod(out.get(), source.st_mode & 07777) == 0 &&
                        ::futimens(out.get(), times) == 0 && ::fsync(out.get()) == 0 && out.Close();
    if (!copied) {
        ::unlink(temp.c_str());
        return MoveResult::Failed;
    }
    if (beforePlaceHook != nullptr) beforePlaceHook(to);
    bool acrossFileSystems = false;  // never: the temporary lies beside `to`
    const MoveResult placed = RenameNoReplace(temp, to, &acrossFileSystems);
    if (placed != MoveResult::Moved) {
        ::unlink(temp.c_str());
        return placed;
    }
    SyncFolder(folder);
    if (::unlink(from.c_str()) != 0) {
        // The source cannot go: undo the copy so the recording is in one place.
        ::unlink(to.c_str());
        SyncFolder(folder);
        return MoveResult::Failed;
    }
    SyncFolder(ParentFolder(from));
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
    if (pattern.size() > kMaxPatternBytes || pattern.size() < kPatternTail.size() ||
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

void SetBeforePlaceHookForTest(void (*hook)(const std::string&)) { beforePlaceHook = hook; }

MoveResult MoveFile(const std::string& from, const std::string& to) {
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) return MoveResult::Failed;
    if (!S_ISREG(source.st_mode)) return MoveResult::NotAFile;
    bool acrossFileSystems = false;
    const MoveResult result = RenameNoReplace(from, to, &acrossFileSystems);
    return acrossFileSystems ? CopyAcross(from, to) : result;
}

std::int64_t CalendarClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace platform
