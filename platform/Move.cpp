#include "platform/Move.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FileVersion.h"
#include "platform/Folder.h"
#include "platform/NewFile.h"
#include "platform/NoReplaceRename.h"
#include "platform/OpenWriters.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// Copies `size` bytes from `from` to `to` keeping holes as holes: only the
// data regions are read and written, the rest is left to the final length.
// `keepGoing` is looked at between chunks, so a long copy can be stopped.
bool CopyData(int from, int to, off_t start, off_t size,
              const std::atomic<std::int32_t>* keepGoing) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    off_t offset = start;
    while (offset < size) {
        if (keepGoing != nullptr && keepGoing->load() == 0) return false;
        off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole up to the end
            data = offset;              // no hole support: copy everything
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        offset = data;
        while (offset < hole) {
            if (keepGoing != nullptr && keepGoing->load() == 0) return false;
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(hole - offset, kChunk));
            const ssize_t got = ::pread(from, buffer.data(), want, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // shrunk under us, or unreadable
                if (got == 0) errno = EIO;
                return false;
            }
            if (::lseek(to, offset, SEEK_SET) != offset ||
                !WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) {
                return false;
            }
            offset += got;
        }
    }
    return ::ftruncate(to, size) == 0;
}

// Copies the first bytes, where the copy's tag lay until now.
bool CopyHead(int from, NewFile& to) {
    std::string head(static_cast<std::size_t>(to.TaggedHead()), '\0');
    if (head.empty()) return true;
    const ssize_t got = ::pread(from, head.data(), head.size(), 0);
    if (got != static_cast<ssize_t>(head.size())) {
        if (got >= 0) errno = EIO;
        return false;
    }
    return to.WriteHead(head);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a file still has the length and times it had when it was looked
// at: a recorder that appends changes its size and its modification time.
bool Unchanged(const struct stat& before, const struct stat& now) {
    return SameFile(before, now) && before.st_size == now.st_size &&
           SameTime(before.st_mtim, now.st_mtim) && SameTime(before.st_ctim, now.st_ctim);
}

// An entry to move: its name in the folder it lies in, reached through
// that folder's descriptor.
struct Source {
    const Folder& folder;
    const std::string& name;
};

MoveOutcome Outcome(MoveResult result, int error = 0) { return MoveOutcome{result, error}; }
MoveOutcome Refused() { return Outcome(MoveResult::Failed, errno); }

// Whether the file open as `fd` may not be removed or changed whatever the
// folder's permissions say (the immutable and append-only flags).
bool Unremovable(int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Whether the source could be removed once its copy is placed; a copy that
// would only be thrown away again is not made. errno says why not.
bool SourceRemovable(const Source& from, int source) {
    if (::faccessat(from.folder.Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
    if (Unremovable(source) || Unremovable(from.folder.Fd())) {
        errno = EPERM;
        return false;
    }
    return true;
}

// The extended attributes of the file open as `fd`, by name; `supported`
// is false where its file system keeps none.
std::map<std::string, std::string> Attributes(int fd, bool* supported) {
    std::map<std::string, std::string> attributes;
    *supported = true;
    std::vector<char> names(4096);
    ssize_t length = ::flistxattr(fd, names.data(), names.size());
    if (length < 0 && errno == ERANGE) {
        length = ::flistxattr(fd, nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<std::size_t>(length));
            length = ::flistxattr(fd, names.data(), names.size());
        }
    }
    if (length < 0) *supported = errno != ENOTSUP;
    std::vector<char> value;
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) attributes[name].assign(value.data(), static_cast<std::size_t>(got));
    }
    return attributes;
}

// Carries owner and group, extended attributes, mode and times from the
// file `from` to its copy `to`, in the order that keeps them: a change of
// owner drops setuid, setgid and file capabilities, so it comes first; the
// head the copy's tag held is written once the copy is its owner's, and the
// mode and times come last. A copy whose owner and group could not both be
// kept loses setuid and setgid, as `mv` does.
bool CarryAttributes(int from, const struct stat& source, NewFile& copy) {
    const int to = copy.Descriptor();
    mode_t mode = 0;
    if (!TakeOwner(to, source, &mode)) return false;

    // Attributes that the destination's file system or our rights do not
    // allow (trusted.*, a label of another security module) are left out,
    // as `mv` leaves them.
    bool keeps = false;
    for (const auto& [name, value] : Attributes(from, &keeps)) {
        ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
    }
    if (!CopyHead(from, copy)) return false;

    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return ::fchmod(to, mode) == 0 && ::futimens(to, times) == 0;
}

// Whether the files open as `a` and `b` hold the same `size` bytes.
bool SameContents(int a, int b, off_t size, const std::atomic<std::int32_t>* keepGoing) {
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    for (off_t offset = 0; offset < size;) {
        if (keepGoing != nullptr && keepGoing->load() == 0) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - offset, kChunk));
        const ssize_t gotLeft = ::pread(a, left.data(), want, offset);
        const ssize_t gotRight = ::pread(b, right.data(), want, offset);
        if (gotLeft <= 0 || gotLeft != gotRight ||
            std::memcmp(left.data(), right.data(), static_cast<std::size_t>(gotLeft)) != 0) {
            return false;
        }
        offset += gotLeft;
    }
    return true;
}

// The last step of a move across file systems, once the copy bears the
// destination's name: the source goes, provided its name still leads to
// the file that was copied, that file has not grown, and no writer holds
// it open or begins to open it before its name is gone. Where the kernel
// cannot tell (no lease for another owner's file, or on a disk that keeps
// none), a writer may hold it all the same: it stays. What remains is a
// writer whose open had found the name before the unlink and reaches the
// file after it: it writes into the removed file. That takes an open under
// way at that very moment.
// A source still there that changed or may be written is kept, and the
// copy this move made (`made`) is removed again, so that the recording is
// in one place, whole.
// A source already gone (another run finished this move from our copy, or
// someone removed it) leaves the copy as the recording: it is kept. A copy
// found in place (a move that a crash cut short) is not the program's to
// remove, and stays.
// `held` is the move's lease on `in`, taken before the copy began: a writer
// that began to open the file since has broken it. Where it could not be
// had, a lease is asked for now; a second one on a held descriptor would be
// the same lease, and letting it go would end the move's.
MoveOutcome RemoveCopiedSource(const Source& from, int in, const struct stat& source, int intoFd,
                               NewFile* made, const ReadLease& held) {
    struct stat last;
    struct stat named;
    // A writer that holds the recording open (a recorder that opened it
    // again after it was copied) would go on writing into a file without a
    // name once it is removed, and all it wrote would be lost: the copy
    // goes instead, and the recording stays whole where it is. Held until
    // the name is gone, the lease makes a writer that comes meanwhile wait.
    std::optional<ReadLease> asked;
    if (!held.Held()) asked.emplace(in);
    const ReadLease& lease = asked ? *asked : held;
    const bool writersKnown = lease.Known();
    const bool unchanged = writersKnown && !lease.WriterHolds() && ::fstat(in, &last) == 0 &&
                           Unchanged(source, last) && !lease.WriterWaits();
    if (::fstatat(from.folder.Fd(), from.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Outcome(MoveResult::Moved);
    } else if (!SameFile(source, named)) {
        return Outcome(MoveResult::Moved);
    } else if (unchanged) {
        if (::unlinkat(from.folder.Fd(), from.name.c_str(), 0) == 0 || errno == ENOENT) {
            ::fsync(from.folder.Fd());
            return Outcome(MoveResult::Moved);
        }
    }
    const MoveOutcome undone = unchanged       ? Refused()
                               : !writersKnown ? Outcome(MoveResult::WriterUnknown)
                                               : Outcome(MoveResult::SourceChanged);
    if (made != nullptr && made->Unplace()) ::fsync(intoFd);
    return undone;
}

// The owner, group, mode and modification time that a copy of `source`
// takes in the folder `intoFd`, as its file system keeps them (an exFAT
// disk has one owner and mode for every file and keeps times to 10 ms):
// given to an empty file of the program's own there, which goes again.
bool CopyWouldLook(int intoFd, const struct stat& source, struct stat* looks) {
    const NewFile probe(intoFd, FileKind::MoveCopy, 0600, 0, source.st_uid);
    mode_t mode = 0;
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return probe.Created() && TakeOwner(probe.Descriptor(), source, &mode) &&
           ::fchmod(probe.Descriptor(), mode) == 0 && ::futimens(probe.Descriptor(), times) == 0 &&
           ::fstat(probe.Descriptor(), looks) == 0;
}

// A destination that is exactly what a move of the source leaves once its
// copy is placed, as a move killed before removing the source leaves it:
// one name, the same size, modification time and contents, and the same
// owner, group, mode and user attributes (the ones a copy carries
// everywhere), as the destination's file system keeps them. Anything less (a file someone planted,
// a copy made by other means) must not become the recording.
bool IsCompleteCopy(int in, const struct stat& source, int intoFd, const std::string& name,
                    const std::atomic<std::int32_t>* keepGoing) {
    FileDescriptor copy(
        ::openat(intoFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat placed;
    struct stat looks;
    if (copy.get() < 0 || ::fstat(copy.get(), &placed) != 0 || !S_ISREG(placed.st_mode) ||
        SameFile(placed, source) || placed.st_nlink != 1 || placed.st_size != source.st_size ||
        !CopyWouldLook(intoFd, source, &looks) || !SameTime(placed.st_mtim, looks.st_mtim) ||
        placed.st_uid != looks.st_uid || placed.st_gid != looks.st_gid ||
        (placed.st_mode & 07777) != (looks.st_mode & 07777)) {
        return false;
    }
    bool sourceKeeps = false;
    bool copyKeeps = false;
    std::map<std::string, std::string> wanted = Attributes(in, &sourceKeeps);
    std::map<std::string, std::string> found = Attributes(copy.get(), &copyKeeps);
    const auto userOnly = [](std::map<std::string, std::string>& attributes) {
        for (auto it = attributes.begin(); it != attributes.end();) {
            it = it->first.rfind("user.", 0) == 0 ? std::next(it) : attributes.erase(it);
        }
    };
    userOnly(wanted);
    userOnly(found);
    if (copyKeeps && wanted != found) return false;
    return SameContents(in, copy.get(), source.st_size, keepGoing);
}

MoveOutcome CopyAcross(const Source& from, int in, const struct stat& source, const Folder& into,
                       const std::string& name, const std::atomic<std::int32_t>* keepGoing,
                       const FileVersion* examined, const ReadLease& lease) {
    struct stat existing;
    if (::fstatat(into.Fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (IsCompleteCopy(in, source, into.Fd(), name, keepGoing)) {
            return RemoveCopiedSource(from, in, source, into.Fd(), nullptr, lease);
        }
        return Outcome(MoveResult::DestinationExists, EEXIST);
    }
    if (!SourceRemovable(from, in)) return Refused();
    // Nor is one made of a source whose writers the kernel cannot tell: it
    // would have to stay, and the copy go again.
    if (!lease.Known()) return Outcome(MoveResult::WriterUnknown);

    // Until it is complete the copy has no name (or, where the file system
    // cannot make such a file, a hidden one of its own, recorded with the
    // size and owner it is to have and tagged at its start until the rest
    // is written), so it is never taken for a recording.
    NewFile copy(into.Fd(), FileKind::MoveCopy, 0600, source.st_size, source.st_uid);
    if (!copy.Created()) return Refused();
    const int out = copy.Descriptor();
    const off_t head = std::min<off_t>(copy.TaggedHead(), source.st_size);
    if (!CopyData(in, out, head, source.st_size, keepGoing) || !CarryAttributes(in, source, copy) ||
        ::fsync(out) != 0) {
        if (keepGoing != nullptr && keepGoing->load() == 0) return Outcome(MoveResult::Stopped);
        return Refused();
    }
    // A writer that appended while the data was read: the copy is not the
    // whole recording. Nor is it the recording that was examined when its
    // first bytes are not that one's, whatever the times say.
    struct stat after;
    if (::fstat(in, &after) != 0 || !Unchanged(source, after) ||
        (examined != nullptr && !examined->StartsSo(out))) {
        return Outcome(MoveResult::SourceChanged);
    }
    if (!copy.Place(name)) {
        return errno == EEXIST ? Outcome(MoveResult::DestinationExists, EEXIST) : Refused();
    }
    ::fsync(into.Fd());
    return RemoveCopiedSource(from, in, source, into.Fd(), &copy, lease);
}

// Whether `name` in the folder `intoFd` is a symbolic link of the owner and
// group of `link` that leads to `leadsTo`.
bool IsSameLink(int intoFd, const std::string& name, const struct stat& link,
                const std::string& leadsTo) {
    struct stat there;
    if (::fstatat(intoFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(there.st_mode) || there.st_uid != link.st_uid || there.st_gid != link.st_gid) {
        return false;
    }
    std::vector<char> target(leadsTo.size() + 1);
    const ssize_t length = ::readlinkat(intoFd, name.c_str(), target.data(), target.size());
    return length == static_cast<ssize_t>(leadsTo.size()) &&
           leadsTo.compare(0, leadsTo.size(), target.data(), leadsTo.size()) == 0;
}

// Whether the entry `from` still leads to the file `looked` described; what
// it leads to goes into `still`.
bool StillThere(const Source& from, const struct stat& looked, struct stat* still) {
    return ::fstatat(from.folder.Fd(), from.name.c_str(), still, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(*still, looked);
}

// Moves a symbolic link as a link: the new one leads to the same file from
// its new folder (a relative target is made absolute), keeps its owner,
// never replaces anything, and the old one goes only once the new one is in
// place.
MoveOutcome MoveLink(const Source& from, const struct stat& looked, const Folder& into,
                     const std::string& name) {
    const std::string leadsTo = LinkTarget(from.folder, from.name);
    if (leadsTo.empty()) return Refused();
    if (::symlinkat(leadsTo.c_str(), into.Fd(), name.c_str()) != 0) {
        if (errno != EEXIST) return Refused();
        // What a move killed before removing the old link leaves: a link of
        // the same owner leading to the same place. The move is finished;
        // that link is never removed.
        if (!IsSameLink(into.Fd(), name, looked, leadsTo)) {
            return Outcome(MoveResult::DestinationExists, EEXIST);
        }
        struct stat still;
        if (!StillThere(from, looked, &still)) return Outcome(MoveResult::SourceChanged);
        return ::unlinkat(from.folder.Fd(), from.name.c_str(), 0) == 0 ? Outcome(MoveResult::Moved)
                                                                       : Refused();
    }
    struct stat made;
    if (::fstatat(into.Fd(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return Refused();
    ::fchownat(into.Fd(), name.c_str(), looked.st_uid, looked.st_gid, AT_SYMLINK_NOFOLLOW);
    struct stat still;
    if (!StillThere(from, looked, &still)) {
        RemoveIfStillIn(into.Fd(), name, IdentityOf(made));
        return Outcome(MoveResult::SourceChanged);
    }
    if (::unlinkat(from.folder.Fd(), from.name.c_str(), 0) != 0) {
        const MoveOutcome refused = Refused();
        RemoveIfStillIn(into.Fd(), name, IdentityOf(made));
        return refused;
    }
    return Outcome(MoveResult::Moved);
}

// A move on one disk, once the file `in` (looked at as `source`) has been
// renamed from `from` to `name` in `into`: it stands, provided the file
// renamed was the one examined, whose first bytes nobody rewrote, and no
// writer began to open it meanwhile, where the kernel tells (`lease`).
// Otherwise it is given its old name again, and the entry comes again as
// the changed recording it is.
MoveOutcome KeepIfExamined(const Source& from, int in, const Folder& into, const std::string& name,
                           const FileVersion& examined, const ReadLease& lease) {
    struct stat moved;
    struct stat now;
    const bool kept = ::fstatat(into.Fd(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                      ::fstat(in, &now) == 0 && SameFile(moved, now) && examined.Admits(in, now) &&
                      !lease.WriterWaits();
    if (kept) return Outcome(MoveResult::Moved);
    // Back without replacing anything: a file that took the old name since
    // keeps it, and this one stays where it went, said as not moved.
    const int back = RenameNoReplace(into.Fd(), name, from.folder.Fd(), from.name);
    return Outcome(MoveResult::SourceChanged, back == 0 ? 0 : back);
}

}  // namespace

MoveOutcome MoveFile(const Folder& fromFolder, const std::string& fromName, const Folder& into,
                     const std::string& name, const std::atomic<std::int32_t>* keepGoing,
                     const FileVersion* examined) {
    if (!into.Valid()) return Outcome(MoveResult::Failed, into.Error());
    if (!fromFolder.Valid()) return Outcome(MoveResult::Failed, fromFolder.Error());
    const Source from{fromFolder, fromName};
    struct stat source;
    if (::fstatat(fromFolder.Fd(), fromName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return Refused();
    }
    if (examined != nullptr && !(IdentityOf(source) == examined->Identity())) {
        return Outcome(MoveResult::SourceChanged);
    }
    if (S_ISLNK(source.st_mode)) return MoveLink(from, source, into, name);
    if (!S_ISREG(source.st_mode)) return Outcome(MoveResult::NotAFile);
    // The file itself, open from here on: what is checked, renamed and
    // checked again is one file, and a name that became a FIFO meanwhile
    // cannot stall the open.
    FileDescriptor in(::openat(fromFolder.Fd(), fromName.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    // Held up by someone's lease to write it (a file server's for a client
    // that writes): a writer holds it.
    if (in.get() < 0 && errno == EWOULDBLOCK) return Outcome(MoveResult::SourceChanged);
    if (in.get() < 0 || ::fstat(in.get(), &opened) != 0) {
        // A file that cannot be read gave no picture: nothing examined it.
        if (examined != nullptr || errno != EACCES) return Refused();
        const int error = RenameNoReplace(fromFolder.Fd(), fromName, into.Fd(), name);
        if (error == 0) return Outcome(MoveResult::Moved);
        return Outcome(error == EEXIST ? MoveResult::DestinationExists : MoveResult::Failed, error);
    }
    if (!S_ISREG(opened.st_mode)) return Outcome(MoveResult::NotAFile);
    if (!SameFile(opened, source)) return Outcome(MoveResult::SourceChanged);
    if (examined != nullptr && !examined->Admits(in.get(), opened)) {
        return Outcome(MoveResult::SourceChanged);
    }
    // Held from the check to the check after the rename where the kernel
    // gives one: a writer that begins to open the file meanwhile is seen.
    const ReadLease lease(in.get());
    const int error = RenameNoReplace(fromFolder.Fd(), fromName, into.Fd(), name);
    if (error == 0) {
        if (examined == nullptr) return Outcome(MoveResult::Moved);
        return KeepIfExamined(from, in.get(), into, name, *examined, lease);
    }
    if (error == EEXIST) return Outcome(MoveResult::DestinationExists, EEXIST);
    if (error == EXDEV) {
        return CopyAcross(from, in.get(), opened, into, name, keepGoing, examined, lease);
    }
    return Outcome(MoveResult::Failed, error);
}

}  // namespace platform
