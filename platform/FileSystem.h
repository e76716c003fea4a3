// Folder enumeration, folder creation, file moves and the calendar clock.
//
// Paths are narrow byte strings passed through unchanged; '/' separates.
// Nothing here keeps state across calls except a FolderEnumeration, which
// belongs to the thread that uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Walks one folder, flat, yielding every entry the file system reports
// ("." and ".." included) in the file system's order.
class FolderEnumeration {
public:
    FolderEnumeration();
    ~FolderEnumeration();
    FolderEnumeration(const FolderEnumeration&) = delete;
    FolderEnumeration& operator=(const FolderEnumeration&) = delete;

    // `pattern` is a folder followed by "/*", of any length the file system
    // takes. Fails for a missing or unreadable folder or a pattern of
    // another shape.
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
    NotAFile,           // nothing changed: only files and links are moved
    SourceChanged,      // nothing changed: the file was written to meanwhile
    Stopped,            // nothing changed: the copy was stopped
    Failed,             // nothing changed: the source is still whole
};

// The name a copy across file systems has until it is complete; a leftover
// of an interrupted copy (power loss, a killed process) starts with it and
// may be deleted.
inline constexpr const char* kTemporaryPrefix = ".kestrelSort-move-";

// Moves a regular file. Within one file system the entry is renamed, so its
// data and times stay as they are, and a writer that holds it open keeps
// writing into it. Across file systems the data is copied (holes stay holes)
// to a temporary file beside the destination, flushed, given its final name
// without replacing anything, and only then is the source removed; a source
// that was written to meanwhile, a copy stopped through `keepGoing` (looked
// at between chunks; may be null) and any failure remove the copy and leave
// the source where it is.
// A symbolic link is moved as a link that leads to the same file from its
// new folder; its target is never moved.
MoveResult MoveFile(const std::string& from, const std::string& to,
                    const std::atomic<std::int32_t>* keepGoing = nullptr);

// Whole seconds of calendar time.
std::int64_t CalendarClock();

}  // namespace platform
