// Which file a name leads to: its device and inode, as looked at once, and
// whether a name still leads to that file. What the program removes it
// removes through this check, never by a name alone.
//
// Values and plain calls; looking at a folder belongs to the calling thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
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
// The identity of the regular file at `path`; none for anything else (a
// link, which a scan itself repoints when its target moves) or when it
// cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Whether `name` in the folder open as `folderFd` still leads to `identity`.
bool StillLeadsTo(int folderFd, const std::string& name, const FileIdentity& identity);

// Removes the entry `name` of the folder open as `folderFd` provided it
// still leads to the file `identity` (the program's own link or copy);
// false, with nothing removed, otherwise.
bool RemoveIfStillIn(int folderFd, const std::string& name, const FileIdentity& identity);

}  // namespace platform
