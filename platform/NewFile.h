// New files and links of the program's own, and a link re-pointed.
//
// Every file the program writes (each kind in platform/FileKind.h) is made
// through NewFile: created in its folder exclusively and never
// through a link, and placed under its name without replacing anything. Where
// the file system allows it the file has no name until it is placed (an
// unnamed temporary), so a crash leaves nothing behind; elsewhere (FAT and
// exFAT recorder disks, network shares) it has a hidden random name, and a
// record of it is made before the file is: the name, the size it is to have,
// the owner it is to be given, a random tag that a file of known size (a
// copy) carries at its start until its data is whole, once it exists its
// device and inode, and the bytes that then take the tag's place. That is
// how a later run proves a leftover its own, also after a remount has given
// it another inode, and a crash can leave no file without a record. The only file that
// may be replaced is one the caller checked before and that is still that file at the moment of
// replacing (an earlier report). The program removes only what it can prove it made: a NewFile not
// placed, a placed one whose name still leads to it, a leftover that its record vouches for.
// Nothing is ever removed by a name's prefix.
//
// Names are given without replacing anything through one primitive,
// RenameNoReplace (platform/NoReplaceRename.h); the record is platform/
// OwnRecord.h's, and platform/LeftoverCleaner.h takes what a crash left.
//
// A NewFile belongs to one thread. Paths are byte strings; '/' separates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/FileIdentity.h"
#include "platform/FileKind.h"

namespace platform {

class Folder;
class OwnRecord;

class NewFile {
public:
    // Creates a file of `kind` in `folder` with the permission bits `mode`
    // (less the umask). On a file system without unnamed temporaries it has
    // the kind's hidden name (platform/FileKind.h) until it is placed, and is
    // locked (flock) while this object lives, so that a cleaner can tell it
    // from a leftover. Created() says whether it was made; errno then says
    // why not.
    NewFile(const std::string& folder, FileKind kind, mode_t mode);
    // The same in the folder open as `folderFd` (borrowed for the call).
    // `size` is the length the file is to have when known (-1 when not),
    // `owner` the user it is to be given (-1: the one who runs this); both
    // go into the record of a hidden file.
    NewFile(int folderFd, FileKind kind, mode_t mode, off_t size = -1,
            uid_t owner = static_cast<uid_t>(-1));
    // Removes the file again unless it was placed.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool Created() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    bool Placed() const { return placed_; }
    // How many bytes at the start of a hidden file hold its tag (0 for a file
    // without a name): the writer writes them last, once everything else is
    // written, and ends the file where its data ends.
    off_t TaggedHead() const { return hiddenName_.empty() || placed_ ? 0 : tagged_; }
    // Writes `head` (TaggedHead() bytes, the start of the file's data) over
    // the tag; its record learns them first, so that a leftover whose tag is
    // gone is still proven the program's own. False, with errno set, when
    // either could not be written.
    bool WriteHead(const std::string& head);

    // Gives the file the name `name` in its folder unless that name is
    // taken by anything, even a dangling link (EEXIST). errno says why not.
    bool Place(const std::string& name);

    // Gives the file the name `name` in place of the file there, provided it
    // is still the file `earlier` looked at, unchanged since (same device,
    // inode and change time), and `stillIt` (given a read-only
    // descriptor of it) agrees at the moment of replacing. The new file first
    // takes the earlier one's owner, group and mode (setuid and setgid only
    // with its owner). Where nothing lies at `name` any more, it is placed
    // as Place does. On a mismatch nothing is replaced and errno is EEXIST.
    bool Replace(const std::string& name, const struct stat& earlier,
                 const std::function<bool(int fd)>& stillIt);

    // Removes the placed file's name again, provided it still leads to this
    // file (a move undone). False, with nothing removed, when it does not.
    bool Unplace();

private:
    void Create(mode_t mode, off_t size, uid_t owner);
    // Makes a hidden name of the file's own; false with errno set.
    bool NameHidden();
    // The file bears `name` now; returns true.
    bool Named(const std::string& name);
    // Removes the record: its file was placed or removed.
    void Forget();

    int folderFd_ = -1;
    int fd_ = -1;
    FileIdentity identity_;
    std::string prefix_;
    std::string hiddenName_;            // empty while the file has no name
    std::unique_ptr<OwnRecord> claim_;  // the record of a hidden name, when one was made
    std::string placedName_;
    off_t size_ = -1;
    uid_t owner_ = static_cast<uid_t>(-1);
    off_t tagged_ = 0;
    bool placed_ = false;
};

// A symbolic link of the program's own of `kind`, under a hidden random name in the
// folder open as `folderFd` (borrowed while this object lives), leading to
// `target`: made to be swapped in for another link in one step. Its record
// (with the target and the owner `owner` it is to be given) is made first
// and stays locked while this object lives, so that a crash leaves no link
// a later run cannot prove its own, and no cleaner takes a running one. The
// link goes again with this object, unless its name leads elsewhere by then.
class NewLink {
public:
    NewLink(int folderFd, FileKind kind, const std::string& target, uid_t owner);
    ~NewLink();
    NewLink(const NewLink&) = delete;
    NewLink& operator=(const NewLink&) = delete;

    // Whether it was made; errno then says why not.
    bool Created() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }

private:
    int folderFd_;
    std::string name_;
    FileIdentity identity_;
    std::unique_ptr<OwnRecord> claim_;
};

// Makes the symbolic link `name` in `folder` lead to `target`, replacing the
// link in one step and keeping its owner, provided `name` is still that link
// at the moment of replacing; false, with errno set, when it is no link or
// the system refused.
bool PointLinkAt(const Folder& folder, const std::string& name, const std::string& target);

// Gives the file `fd` the owner and group of `earlier` as far as we may, and
// sets `mode` to the mode it is then to take: `earlier`'s, without setuid
// and setgid unless both owner and group were kept, as `mv` does. The mode
// is left to the caller to set, last, since a read-only mode would forbid
// what it still has to write. False when the file cannot be looked at.
bool TakeOwner(int fd, const struct stat& earlier, mode_t* mode);

}  // namespace platform
