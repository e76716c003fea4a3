// What the program creates, replaces and removes on disk, and nothing else.
//
// Every file the program writes (a copy of a recording, a report, a contact
// sheet) is made through NewFile: created in its folder exclusively and never
// through a link, and placed under its name without replacing anything. Where
// the file system allows it the file has no name until it is placed (an
// unnamed temporary), so a crash leaves nothing behind; elsewhere (FAT and
// exFAT recorder disks, network shares) it has a hidden random name beside a
// record of it (name, device, inode), which is how a later run can prove a
// leftover is its own. The only file that may be replaced is one the caller
// checked before and that is still that file at the moment of replacing (an
// earlier report). The program removes only what it can prove it made: a
// NewFile not placed, a placed one whose name still leads to it, a leftover
// that its record vouches for. Nothing is ever removed by a name's prefix.
//
// A NewFile belongs to one thread. Paths are byte strings; '/' separates.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace platform {

// Which file a name led to when it was looked at.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

FileIdentity IdentityOf(const struct stat& info);

class NewFile {
public:
    // Creates the file in `folder` with the permission bits `mode` (less the
    // umask). `hiddenPrefix` starts the name it has until it is placed on a
    // file system without unnamed temporaries; such a file is locked
    // (flock) while this object lives, so that a cleaner can tell it from a
    // leftover. Created() says whether it was made; errno then says why not.
    NewFile(const std::string& folder, const std::string& hiddenPrefix, mode_t mode);
    // Removes the file again unless it was placed.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool Created() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    bool Placed() const { return placed_; }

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
    // Makes a hidden name of the file's own; false with errno set.
    bool NameHidden();
    // The file bears `name` now; returns true.
    bool Named(const std::string& name);
    // Writes the record that vouches for the hidden name.
    void Record();
    // Removes the record: its file was placed or removed.
    void Forget();

    int folderFd_ = -1;
    int fd_ = -1;
    FileIdentity identity_;
    std::string prefix_;
    std::string hiddenName_;  // empty while the file has no name
    std::string recordName_;  // the record of a hidden name, when one was made
    FileIdentity recordIdentity_;
    std::string placedName_;
    bool placed_ = false;
};

// Removes from `folder` the hidden files that an earlier run's NewFile left
// (a crash before it was placed) and whose records prove they are its own,
// but none that a running NewFile still holds; returns how many went.
int RemoveLeftoverTemporaries(const std::string& folder);

// Removes the name `path` provided it still leads to the file `identity`
// (the program's own link or copy); false, with nothing removed, otherwise.
bool RemoveIfStill(const std::string& path, const FileIdentity& identity);

// A random name of `prefix` and twelve characters, for names another user
// cannot foresee.
std::string RandomName(const std::string& prefix);

// Gives the file `fd` the owner and group of `earlier` as far as we may, and
// sets `mode` to the mode it is then to take: `earlier`'s, without setuid
// and setgid unless both owner and group were kept, as `mv` does. The mode
// is left to the caller to set, last, since a read-only mode would forbid
// what it still has to write. False when the file cannot be looked at.
bool TakeOwner(int fd, const struct stat& earlier, mode_t* mode);

}  // namespace platform
