// Folder enumeration, folder creation, file moves and the calendar clock.
//
// Paths are narrow byte strings passed through unchanged; '/' separates.
// Nothing here keeps state across calls except a FolderEnumeration, which
// belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The longest enumeration pattern accepted, in bytes, without terminator.
inline constexpr std::size_t kMaxPatternBytes = 259;

// Walks one folder, flat, yielding every entry the file system reports
// ("." and ".." included) in the file system's order.
class FolderEnumeration {
public:
    FolderEnumeration();
    ~FolderEnumeration();
    FolderEnumeration(const FolderEnumeration&) = delete;
    FolderEnumeration& operator=(const FolderEnumeration&) = delete;

    // `pattern` is a folder followed by "/*". Fails for a missing or
    // unreadable folder, a pattern of another shape, or one longer than
    // kMaxPatternBytes.
    bool Start(const std::string& pattern);
    // Whether an entry is left to step to.
    bool HasNext() const;
    // Steps to the next entry; returns whether another one follows it.
    bool Step();
    // The current entry: the folder's absolute path, '/', and the name.
    const std::string& FullPath() const { return fullPath_; }
    const std::string& Name() const { return name_; }

private:
    struct Dir;
    void ReadAhead();

    std::unique_ptr<Dir> dir_;
    std::string folder_;
    std::string fullPath_;
    std::string name_;
    std::string nextName_;
    bool hasNext_ = false;
};

// Creates one folder with the default mode; true if it was created.
bool CreateFolder(const std::string& path);

enum class MoveResult {
    Moved,
    DestinationExists,  // nothing changed: a move never replaces a file
    NotAFile,           // nothing changed: only regular files are moved
    Failed,             // nothing changed: the source is still whole
};

// Moves a regular file. Within one file system the entry is renamed, so its
// data and times stay as they are. Across file systems the data is copied to
// a temporary file beside the destination, flushed, given its final name
// without replacing anything, and only then is the source removed; on any
// failure the partial copy is removed and the source stays.
// A symbolic link is never moved: moving it would break a relative link and
// carry no recording with it.
MoveResult MoveFile(const std::string& from, const std::string& to);

// Test seam: called during a copy across file systems once the data is
// flushed to the temporary file and before it takes its final name.
void SetBeforePlaceHookForTest(void (*hook)(const std::string& destination));

// Whole seconds of calendar time.
std::int64_t CalendarClock();

}  // namespace platform
