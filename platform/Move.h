// Moving one recording (or a link to one) from a folder into another,
// keeping what `mv` keeps and never replacing anything: a rename within a
// file system; across file systems a copy that is placed whole before the
// source goes, or a link made anew; and what a move cut short by a crash
// left behind, taken as placed when it is exactly the copy.
//
// Plain calls on the calling thread; the folders are borrowed for the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

class FileVersion;
class Folder;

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

// Moves the entry `fromName` of the folder `from` into the folder `into`
// under `name`, keeping what `mv` keeps. Everything looked at, made or
// removed in either folder is reached relative to its descriptor, never by
// a path that may lead elsewhere by now; a folder that could not be opened
// (a link: ELOOP, no folder: ENOTDIR) fails the move with that reason. Within one file system the
// entry is renamed, so its data, owner, mode, times and extended attributes
// stay as they are, and a writer that holds it open keeps writing into it;
// the name is given without replacing anything, also on disks without an
// atomic no-replace rename (platform/NoReplaceRename.h).
// Across file systems the data is copied (holes stay holes) to a new file
// in `into` that has no name yet (platform/NewFile.h, FileKind::MoveCopy); owner and group,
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

}  // namespace platform
