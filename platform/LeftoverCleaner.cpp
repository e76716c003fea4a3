#include "platform/LeftoverCleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/FileKind.h"
#include "platform/OwnRecord.h"

namespace platform {

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the file open as `fd` starts with `bytes`.
bool StartsWith(int fd, const std::string& bytes) {
    if (bytes.empty()) return false;
    std::string head(bytes.size(), '\0');
    return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
           head == bytes;
}

// Removes the hidden link that `record` vouches for: a link under the
// recorded name, of this user or of the owner it was to be given, leading
// exactly where the record says. True when it went.
bool RemoveLeftoverLink(int folderFd, const Record& record) {
    struct stat info;
    if (::fstatat(folderFd, record.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode) ||
        (info.st_uid != ::geteuid() &&
         (record.owner < 0 || info.st_uid != static_cast<uid_t>(record.owner)))) {
        return false;
    }
    std::string target(record.tag.size() + 1, '\0');
    const ssize_t length =
        ::readlinkat(folderFd, record.name.c_str(), target.data(), target.size());
    return length == static_cast<ssize_t>(record.tag.size()) &&
           target.compare(0, record.tag.size(), record.tag) == 0 &&
           RemoveIfStillIn(folderFd, record.name, IdentityOf(info));
}

}  // namespace

int RemoveLeftoverTemporaries(const std::string& folder) {
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd.get() < 0 ? 0 : RemoveLeftoverTemporaries(folderFd.get());
}

int RemoveLeftoverTemporaries(int folderFd) {
    std::vector<std::string> records;
    {
        const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (d == nullptr) {
            if (listed >= 0) ::close(listed);
            return 0;
        }
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name.rfind(kHiddenStart, 0) == 0 && EndsWith(name, kRecordSuffix)) {
                records.push_back(name);
            }
        }
        ::closedir(d);
    }
    const uid_t self = ::geteuid();
    int removed = 0;
    for (const std::string& recordName : records) {
        FileDescriptor recordFd(
            ::openat(folderFd, recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        Record record;
        struct stat recordInfo;
        if (recordFd.get() < 0 || ::fstat(recordFd.get(), &recordInfo) != 0 ||
            !record.Read(recordFd.get())) {
            continue;
        }
        // Where every file looks like this user's (FAT, exFAT), a record
        // proves nothing by its owner, and one that came with the disk may
        // name any file: a record vouches only for the hidden file whose
        // name with kRecordSuffix it bears, a placeholder's only for a file
        // that is a tag of ours. Any other is left as it is.
        if (record.kind == kPlaceholderRecord ? !IsTag(record.tag)
                                              : recordName != record.name + kRecordSuffix) {
            continue;
        }
        // A running link or placement of another scan holds its record.
        if (::flock(recordFd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (record.kind == kLinkRecord) {
            removed += RemoveLeftoverLink(folderFd, record) ? 1 : 0;
            RemoveIfStillIn(folderFd, recordName, IdentityOf(recordInfo));
            continue;
        }
        const std::string& name = record.name;
        FileDescriptor file(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (file.get() >= 0 && ::fstat(file.get(), &info) == 0) {
            // A running file or placement holds the lock: it is not left
            // over, and its record still vouches for it.
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
            const bool owners =
                info.st_uid == self ||
                (record.owner >= 0 && info.st_uid == static_cast<uid_t>(record.owner));
            const bool tagged = StartsWith(file.get(), record.tag);
            bool ours = false;
            if (record.kind == kPlaceholderRecord) {
                // Only the claim itself, never the entry renamed onto it.
                ours = tagged && info.st_size == static_cast<off_t>(record.tag.size());
            } else {
                const bool sameFile = record.hasIdentity && IdentityOf(info) == record.identity;
                // Made, then cut short before its tag: empty, and ours alone.
                const bool untouched = !record.hasIdentity && info.st_size == 0;
                const bool fits = record.size < 0 ||
                                  info.st_size <= std::max<off_t>(record.size, record.tag.size());
                // Untagged (a report, a sheet): this user's alone, by name.
                const bool untagged =
                    record.tag.empty() && info.st_uid == self && record.owner == self;
                // Whole, its tag given way to the head its record learnt
                // first: its full size, starting so.
                const bool whole = !record.head.empty() && info.st_size == record.size &&
                                   StartsWith(file.get(), record.head);
                ours = (sameFile || tagged || untouched || untagged || whole) && fits;
            }
            if (ours && owners && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                RemoveIfStillIn(folderFd, name, IdentityOf(info))) {
                ++removed;
            }
        }
        // The record has nothing left to vouch for: its file is gone, or
        // the name now belongs to another file, which stays.
        RemoveIfStillIn(folderFd, recordName, IdentityOf(recordInfo));
    }
    if (removed > 0) ::fsync(folderFd);
    return removed;
}

}  // namespace platform
