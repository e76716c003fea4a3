// Folder enumeration, folder creation, file moves and the calendar clock.
//
// Paths are narrow byte strings passed through unchanged; '/' separates.
// Nothing here keeps state across calls except a FolderEnumeration, which
// belongs to the thread that uses it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileVersion.h"
#include "platform/Folder.h"
#include "platform/OwnFiles.h"

namespace platform {

// A walk over the entries of one folder, flat.
class FolderWalk {
public:
    virtual ~FolderWalk() = default;
    // `pattern` is a folder followed by "/*", of any length the file system
    // takes. Fails for a missing or unreadable folder or a pattern of
    // another shape.
    virtual bool Start(const std::string& pattern) = 0;
    // The same for the folder open as `folder`, whatever its path leads to
    // now; the entries' paths are its path's.
    virtual bool Start(const Folder& folder) = 0;
    // Whether an entry is left to step to.
    virtual bool HasNext() const = 0;
    // Steps to the next entry; returns whether another one follows it.
    virtual bool Step() = 0;
    // The current entry: the folder's absolute path, '/', and the name.
    virtual const std::string& FullPath() const = 0;
    virtual const std::string& Name() const = 0;
};

// Yields every entry the file system reports ("." and ".." included) in the
// file system's order.
class FolderEnumeration : public FolderWalk {
public:
    FolderEnumeration();
    ~FolderEnumeration() override;
    FolderEnumeration(const FolderEnumeration&) = delete;
    FolderEnumeration& operator=(const FolderEnumeration&) = delete;

    bool Start(const std::string& pattern) override;
    bool Start(const Folder& folder) override;
    bool HasNext() const override;
    bool Step() override;
    const std::string& FullPath() const override { return fullPath_; }
    const std::string& Name() const override { return name_; }

private:
    struct Dir;
    // Walks the open folder `dir` (none: false), whose path is `folder`.
    bool Begin(std::unique_ptr<Dir> dir, const std::string& folder);
    void ReadAhead();

    std::unique_ptr<Dir> dir_;
    std::string folder_;
    std::string fullPath_;
    std::string name_;
    std::string nextName_;
    bool hasNext_ = false;
};

// The entries of one folder as FolderEnumeration yields them, all read at
// once and put in the order of their names (byte by byte), so that a walk
// does not depend on the file system's order.
class SortedFolder : public FolderWalk {
public:
    bool Start(const std::string& pattern) override;
    bool Start(const Folder& folder) override;
    bool HasNext() const override { return next_ < entries_.size(); }
    bool Step() override { return ++next_ < entries_.size(); }
    const std::string& FullPath() const override { return entries_[next_ - 1].second; }
    const std::string& Name() const override { return entries_[next_ - 1].first; }

private:
    bool Take(FolderEnumeration& walk);

    std::vector<std::pair<std::string, std::string>> entries_;  // name, full path
    std::size_t next_ = 0;
};

// Creates one folder with the default mode; true if it was created.
bool CreateFolder(const std::string& path);
// Creates `path` and the folders above it that are missing; true when it is
// a folder afterwards. errno says why not (ENOTDIR: a file stands there).
bool CreateFolders(const std::string& path);

enum class MoveResult {
    Moved,
    DestinationExists,  // nothing changed: a move never replaces a file
    NotAFile,           // nothing changed: only files and links are moved
    SourceChanged,      // nothing changed: the file was written to meanwhile
    WriterUnknown,      // nothing changed: across disks, and whether a writer
                        // still holds the file open cannot be told
    Stopped,            // nothing changed: the copy was stopped
    Failed,             // nothing changed: the source is still whole
};

// What became of one move, and the system's reason where it refused one
// (an errno value; 0 where the result says it all).
struct MoveOutcome {
    MoveResult result = MoveResult::Failed;
    int error = 0;
};

// The identity of the regular file at `path`; none for anything else (a
// link, which a scan itself repoints when its target moves) or when it
// cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Starts the hidden name a copy across file systems has until it is
// complete, on a file system that cannot make it without a name.
inline constexpr const char* kTemporaryPrefix = ".kestrelSort-move-";

// Moves the entry `fromName` of the folder `from` into the folder `into`
// under `name`, keeping what `mv` keeps. Everything looked at, made or
// removed in either folder is reached relative to its descriptor, never by
// a path that may lead elsewhere by now; a folder that could not be opened
// (a link: ELOOP, no folder: ENOTDIR) fails the move with that reason. Within one file system the
// entry is renamed, so its data, owner, mode, times and extended attributes
// stay as they are, and a writer that holds it open keeps writing into it;
// the name is given without replacing anything, also on disks without an
// atomic no-replace rename (platform/OwnFiles.h, RenameNoReplace).
// Across file systems the data is copied (holes stay holes) to a new file
// in `into` that has no name yet (platform/OwnFiles.h); owner and group,
// mode, times and extended attributes are carried over (where the owner
// cannot be kept, setuid and setgid are dropped: a move never gives anyone
// more rights); it is flushed, given its final name without replacing
// anything, and only then is the source removed. A source that cannot be
// removed is found out before anything is copied. A source that was written
// to meanwhile, a copy stopped through `keepGoing` (looked at between
// chunks; may be null) and any failure remove the copy and leave the source
// where it is. So does a source that a writer holds open, or whose writers
// the kernel cannot tell (platform/OpenWriters.h: another owner's file
// without the right to lease it, a network disk): removed, it would take
// all its writer writes from then on with it (WriterUnknown, found out
// before anything is copied). A source that is gone once the copy is placed
// (another run finished the move, or someone removed it) leaves the copy as
// the recording. A destination that is exactly what this move would have placed
// (one name, same size, time, contents, owner, group, mode and user
// attributes: what a move interrupted between placing the copy and removing
// the source leaves) is taken as placed, and the move is finished by
// removing the source; such a destination is never removed, even when the
// source cannot be.
// A symbolic link is moved as a link that leads to the same file from its
// new folder; its target is never moved. A link of the same owner and group
// that already leads there under the name (a link move killed before
// removing the old link) is taken as placed, and the old link goes.
// `examined`, when given, is the file the caller decided on, as it was
// then (platform/FileVersion.h): another file found at `fromName` (one
// renamed over it since), or that file written into in place, is not moved
// (SourceChanged). It is checked on the file itself, opened, once more after
// the rename (or the copy), since either may come in the last moment before
// it: a file renamed that is not the examined one, or that a writer began to
// open meanwhile (where the kernel tells: a read lease held across the check
// and the rename), gets its old name back, without replacing anything.
MoveOutcome MoveFile(const Folder& from, const std::string& fromName, const Folder& into,
                     const std::string& name, const std::atomic<std::int32_t>* keepGoing = nullptr,
                     const FileVersion* examined = nullptr);
// The same from the folder of `from` as its path reaches it.
MoveOutcome MoveFile(const std::string& from, const Folder& into, const std::string& name,
                     const std::atomic<std::int32_t>* keepGoing = nullptr);
// The same into the folder of `to` as its path reaches it, under its name.
MoveOutcome MoveFile(const std::string& from, const std::string& to,
                     const std::atomic<std::int32_t>* keepGoing = nullptr);

// Where the symbolic link `path` leads, as an absolute path (a relative
// target is taken from the folder the link lies in, every link on the way
// resolved); empty when `path` is no link.
std::string LinkTarget(const std::string& path);
// The same for the link `name` in `folder`, a relative target taken from the
// folder held open, wherever its path leads now.
std::string LinkTarget(const Folder& folder, const std::string& name);

// Makes the symbolic link `path` lead to `target`, replacing the link in
// one step and keeping its owner, provided `path` is still that link at the
// moment of replacing; false, with errno set, when `path` is no link or the
// system refused.
bool PointLinkAt(const std::string& path, const std::string& target);
// The same for the link `name` in the folder `folder`.
bool PointLinkAt(const Folder& folder, const std::string& name, const std::string& target);

// The folder part of `path`: "." for a bare name, "/" for a name at the root;
// slashes at the end of a folder's path ("result/") end no name.
std::string ParentFolder(const std::string& path);

// The folder's path with every link and "." or ".." resolved; empty when
// it cannot be resolved.
std::string ResolvedPath(const std::string& path);
// The same for the folder held open as `folder`, wherever its path leads
// now; empty when it cannot be told.
std::string ResolvedPath(const Folder& folder);

// Whole seconds of calendar time.
std::int64_t CalendarClock();

}  // namespace platform
