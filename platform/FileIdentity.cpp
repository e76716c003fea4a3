/*
 * Names a file by device and inode, and removes an entry only while it still leads there.
 */
#include "platform/FileIdentity.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

FileIdentity IdentityOf(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat looked;
    // lstat follows no link, so a link is never regular.
    if (::lstat(path.c_str(), &looked) != 0 || !S_ISREG(looked.st_mode)) return std::nullopt;
    return IdentityOf(looked);
}

bool StillLeadsTo(int folderFd, const std::string& name, const FileIdentity& identity) {
    struct stat now;
    // AT_SYMLINK_NOFOLLOW: a link at the name is compared itself, not its target.
    return ::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(now) == identity;
}

bool RemoveIfStillIn(int folderFd, const std::string& name, const FileIdentity& identity) {
    return StillLeadsTo(folderFd, name, identity) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

}  // namespace platform
