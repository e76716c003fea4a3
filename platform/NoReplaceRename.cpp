/*
 * Gives an entry a new name without replacing anything already there, trying three ways in turn:
 * an atomic no-replace rename, then a hard link followed by removing `from`, then a placeholder.
 * The placeholder way first writes a record, then exclusively creates and locks the placeholder,
 * and renames `from` over it only while `to` still leads to that placeholder.
 */
#include "platform/NoReplaceRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FileKind.h"
#include "platform/OwnRecord.h"

namespace platform {

namespace {

// The last fallback of RenameNoReplace: the name is claimed by a
// placeholder of our own, made exclusively and recorded before it is made,
// and `from` is renamed onto it only while the name still leads to it.
int RenameOntoPlaceholder(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to) {
    // The record is written before the placeholder exists, and its size equals the tag's length,
    // so a cleaner removes only the bare claim, never an entry renamed onto it.
    Record record;
    record.kind = kPlaceholderRecord;
    record.name = to;
    record.tag = NewTag();
    record.size = static_cast<long long>(record.tag.size());
    record.owner = ::geteuid();
    OwnRecord claim;
    bool claimed = false;
    // Up to 16 random record names are tried: EEXIST moves on to another, and any other errno ends
    // the call.
    for (int attempt = 0; attempt < 16 && !claimed; ++attempt) {
        claimed =
            claim.Make(toFolder, RandomName(kPlaceholderRecordPrefix) + kRecordSuffix, record);
        if (!claimed && errno != EEXIST) return errno;
    }
    if (!claimed) return EEXIST;
    FileDescriptor placeholder(
        ::openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (placeholder.get() < 0) {
        const int error = errno;
        claim.Drop();
        return error;
    }
    struct stat made;
    // The lock makes a cleaner skip the placeholder while this call runs.
    const bool ready = ::flock(placeholder.get(), LOCK_EX) == 0 &&
                       WriteAll(placeholder.get(), record.tag) &&
                       ::fstat(placeholder.get(), &made) == 0;
    if (!ready) {
        const int error = errno;
        struct stat info;
        if (::fstat(placeholder.get(), &info) == 0) {
            RemoveIfStillIn(toFolder, to, IdentityOf(info));
        }
        claim.Drop();
        return error;
    }
    const FileIdentity ours = IdentityOf(made);
    claim.Identify(ours);
    int error = EEXIST;
    // If the name now leads elsewhere, EEXIST is returned and that entry stays.
    if (StillLeadsTo(toFolder, to, ours)) {
        if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) {
            claim.Drop();
            return 0;
        }
        error = errno;
    }
    RemoveIfStillIn(toFolder, to, ours);
    claim.Drop();
    return error;
}

}  // namespace

bool RenameUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EPERM from renameat2 is returned as it is, unlike EPERM from linkat.
    if (!RenameUnsupported(errno) || errno == EPERM) return errno;
    // No atomic no-replace rename here: a hard link is just as atomic where
    // there are links.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        // The new link's identity lets a failed unlink remove only that name.
        struct stat named;
        if (::fstatat(toFolder, to.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::unlinkat(fromFolder, from.c_str(), 0) == 0) {
            return 0;
        }
        const int error = errno;
        RemoveIfStillIn(toFolder, to, IdentityOf(named));
        return error;
    }
    if (!RenameUnsupported(errno)) return errno;
    return RenameOntoPlaceholder(fromFolder, from, toFolder, to);
}

}  // namespace platform
