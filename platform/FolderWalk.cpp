#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Folder.h"
#include "platform/Paths.h"

namespace platform {

namespace {

const std::string kPatternTail = "/*";

}  // namespace

struct FolderEnumeration::Dir {
    explicit Dir(DIR* d) : handle(d) {}
    // Closing the DIR also closes a descriptor handed to fdopendir.
    ~Dir() { ::closedir(handle); }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* handle;
};

FolderEnumeration::FolderEnumeration() = default;
FolderEnumeration::~FolderEnumeration() = default;

bool FolderEnumeration::Start(const std::string& pattern) {
    // Cleared before the pattern is checked, so a failed Start leaves HasNext false and no current
    // entry.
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
    return Begin(d != nullptr ? std::make_unique<Dir>(d) : nullptr, folder);
}

bool FolderEnumeration::Start(const Folder& folder) {
    dir_.reset();
    hasNext_ = false;
    fullPath_.clear();
    name_.clear();
    if (!folder.Valid()) return false;
    // A descriptor of its own, so that the walk's position is its own too.
    const int fd = ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    // Only a failed fdopendir leaves the descriptor with us; on success the DIR owns it.
    if (d == nullptr) ::close(fd);
    return Begin(d != nullptr ? std::make_unique<Dir>(d) : nullptr,
                 folder.Path().empty() ? "." : folder.Path());
}

bool FolderEnumeration::Begin(std::unique_ptr<Dir> dir, const std::string& folder) {
    if (!dir) return false;
    dir_ = std::move(dir);
    folder_ = AbsolutePath(folder);
    // "/a/" becomes "/a", but "/" is kept, so that Step makes "/x" and not "//x".
    if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    ReadAhead();
    return true;
}

void FolderEnumeration::ReadAhead() {
    hasNext_ = false;
    if (!dir_) return;
    // A null from readdir, whether at the end or on an error, ends the walk.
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

bool SortedFolder::Start(const std::string& pattern) {
    FolderEnumeration walk;
    return walk.Start(pattern) && Take(walk);
}

bool SortedFolder::Start(const Folder& folder) {
    FolderEnumeration walk;
    return walk.Start(folder) && Take(walk);
}

bool SortedFolder::Take(FolderEnumeration& walk) {
    entries_.clear();
    next_ = 0;
    while (walk.HasNext()) {
        // The loop runs on HasNext, so Step's return value is not needed here.
        walk.Step();
        entries_.emplace_back(walk.Name(), walk.FullPath());
    }
    // Pairs compare by name first, byte by byte.
    std::sort(entries_.begin(), entries_.end());
    return true;
}

}  // namespace platform
