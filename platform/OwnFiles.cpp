#include "platform/OwnFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"

namespace platform {

namespace {

// Every hidden name the program gives starts so; so does a record's name,
// which ends in the suffix.
const std::string kHiddenStart = ".kestrelSort-";
const std::string kRecordSuffix = ".own";
const std::string kRecordHeader = "kestrelSort temporary 2\n";
// The longest record a cleaner reads: a name of 255 bytes and a link's
// target of up to 4096 in hexadecimal, and the rest.
constexpr off_t kRecordLimit = 16384;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::string* bytes) {
    if (text.size() % 2 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

// Whether `name` in the folder `folderFd` still leads to `identity`.
bool StillLeadsTo(int folderFd, const std::string& name, const FileIdentity& identity) {
    struct stat now;
    return ::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(now) == identity;
}

bool RemoveNameIfStill(int folderFd, const std::string& name, const FileIdentity& identity) {
    return StillLeadsTo(folderFd, name, identity) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

// A file system that cannot make unnamed files answers so.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// A rename flag or a hard link the file system does not know.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// What a hidden file, a placeholder or a hidden link is to be, written down
// before it is made: the kind ("hidden": a file of the program's own under a
// random name; "placeholder": a name claimed for an entry about to be renamed
// onto it; "link": a symbolic link of its own under a random name, whose tag
// is where it leads), its name, the size it is to have (-1: not known), its
// tag, the owner it is to be given, once it exists its device and inode, and
// once its data is whole the bytes that are to take its tag's place: a file
// whose tag is gone is still known by them after a remount has given it
// another inode.
struct Record {
    std::string kind;
    std::string name;
    long long size = -1;
    std::string tag;
    long long owner = -1;
    bool hasIdentity = false;
    FileIdentity identity;
    std::string head;

    std::string Text() const {
        std::string text = kRecordHeader + "kind " + kind + "\nname " + Hex(name) + "\nsize " +
                           std::to_string(size) + "\ntag " + (tag.empty() ? "-" : Hex(tag)) +
                           "\nowner " + std::to_string(owner) + "\n";
        if (hasIdentity) {
            text += "identity " + std::to_string(identity.device) + " " +
                    std::to_string(identity.inode) + "\n";
        }
        if (!head.empty()) text += "head " + Hex(head) + "\n";
        return text;
    }

    // Reads the record open as `fd`, when this user made it.
    bool Read(int fd) {
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            info.st_nlink != 1 || info.st_size > kRecordLimit) {
            return false;
        }
        std::string text(static_cast<std::size_t>(kRecordLimit) + 1, '\0');
        const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
        if (got <= 0) return false;
        text.resize(static_cast<std::size_t>(got));
        if (text.compare(0, kRecordHeader.size(), kRecordHeader) != 0) return false;
        std::istringstream lines(text.substr(kRecordHeader.size()));
        std::string key;
        std::string hexName;
        std::string hexTag;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        if (!(lines >> key >> kind) || key != "kind" || !(lines >> key >> hexName) ||
            key != "name" || !(lines >> key >> size) || key != "size" ||
            !(lines >> key >> hexTag) || key != "tag" || !(lines >> key >> owner) ||
            key != "owner" || !FromHex(hexName, &name) ||
            !FromHex(hexTag == "-" ? "" : hexTag, &tag)) {
            return false;
        }
        if (lines >> key && key == "identity" && lines >> device >> inode) {
            hasIdentity = true;
            identity = FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
            lines >> key;
        }
        std::string hexHead;
        if (key == "head" && lines >> hexHead && !FromHex(hexHead, &head)) return false;
        // A name of another folder, or the folder itself, is nothing of ours.
        return (kind == "hidden" || kind == "placeholder" || kind == "link") && !name.empty() &&
               name != "." && name != ".." && name.find('/') == std::string::npos && Text() == text;
    }
};

}  // namespace

// A record made exclusively under a name of its own in one folder; it is
// removed again by Drop, or left to vouch for its file after a crash.
class OwnRecord {
public:
    OwnRecord() = default;
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;

    // Makes the record `recordName` in `folderFd` holding `record`; false,
    // with errno set, when it could not (EEXIST: the name is taken). With
    // `held`, the record stays locked while this object lives, so that a
    // cleaner leaves it and its entry alone.
    bool Make(int folderFd, const std::string& recordName, const Record& record,
              bool held = false) {
        FileDescriptor fd(::openat(folderFd, recordName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat info;
        if (fd.get() < 0) return false;
        folderFd_ = folderFd;
        name_ = recordName;
        if ((held && ::flock(fd.get(), LOCK_EX) != 0) || ::fstat(fd.get(), &info) != 0 ||
            !WriteAll(fd.get(), record.Text())) {
            const int error = errno;
            ::unlinkat(folderFd, recordName.c_str(), 0);
            name_.clear();
            errno = error != 0 ? error : EIO;
            return false;
        }
        identity_ = IdentityOf(info);
        record_ = record;
        if (held) held_ = ::dup(fd.get());
        return true;
    }

    ~OwnRecord() {
        if (held_ >= 0) ::close(held_);
    }

    // Adds the identity of the file now made.
    void Identify(const FileIdentity& identity) {
        record_.hasIdentity = true;
        record_.identity = identity;
        Rewrite();
    }

    // Adds the bytes about to take the tag's place; false, with errno set,
    // when the record could not learn them.
    bool Learn(const std::string& head) {
        record_.head = head;
        return Rewrite();
    }

    void Drop() {
        if (!name_.empty()) RemoveNameIfStill(folderFd_, name_, identity_);
        name_.clear();
    }

    // Leaves the record on disk to vouch for an entry that this run could
    // not remove again itself.
    void Keep() { name_.clear(); }

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }

private:
    // Writes the record anew over itself (it only grows), provided its name
    // still leads to it.
    bool Rewrite() {
        if (name_.empty()) return true;
        FileDescriptor fd(::openat(folderFd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return false;
        if (!(IdentityOf(info) == identity_)) {
            errno = EEXIST;
            return false;
        }
        return WriteAll(fd.get(), record_.Text()) && ::fsync(fd.get()) == 0;
    }

    int folderFd_ = -1;
    std::string name_;
    FileIdentity identity_;
    Record record_;
    int held_ = -1;  // a descriptor of the record holding its lock
};

namespace {

// A tag nobody can foresee, written at the start of a file of the program's
// own until its data is whole.
std::string NewTag() { return RandomName("kestrelSort tag "); }

// Whether the file open as `fd` starts with `bytes`.
bool StartsWith(int fd, const std::string& bytes) {
    if (bytes.empty()) return false;
    std::string head(bytes.size(), '\0');
    return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
           head == bytes;
}

// The last fallback of RenameNoReplace: the name is claimed by a
// placeholder of our own, made exclusively and recorded before it is made,
// and `from` is renamed onto it only while the name still leads to it.
int RenameOntoPlaceholder(int fromFolder, const std::string& from, int toFolder,
                          const std::string& to) {
    Record record;
    record.kind = "placeholder";
    record.name = to;
    record.tag = NewTag();
    record.size = static_cast<long long>(record.tag.size());
    record.owner = ::geteuid();
    OwnRecord claim;
    bool claimed = false;
    for (int attempt = 0; attempt < 16 && !claimed; ++attempt) {
        claimed = claim.Make(toFolder, RandomName(kHiddenStart + "name-") + kRecordSuffix, record);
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
    const bool ready = ::flock(placeholder.get(), LOCK_EX) == 0 &&
                       WriteAll(placeholder.get(), record.tag) &&
                       ::fstat(placeholder.get(), &made) == 0;
    if (!ready) {
        const int error = errno;
        struct stat info;
        if (::fstat(placeholder.get(), &info) == 0) {
            RemoveNameIfStill(toFolder, to, IdentityOf(info));
        }
        claim.Drop();
        return error;
    }
    const FileIdentity ours = IdentityOf(made);
    claim.Identify(ours);
    int error = EEXIST;
    if (StillLeadsTo(toFolder, to, ours)) {
        if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) {
            claim.Drop();
            return 0;
        }
        error = errno;
    }
    RemoveNameIfStill(toFolder, to, ours);
    claim.Drop();
    return error;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }

std::string RandomName(const std::string& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string name = prefix;
    for (const unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (!Unsupported(errno) || errno == EPERM) return errno;
    // No atomic no-replace rename here: a hard link is just as atomic where
    // there are links.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        struct stat named;
        if (::fstatat(toFolder, to.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::unlinkat(fromFolder, from.c_str(), 0) == 0) {
            return 0;
        }
        const int error = errno;
        RemoveNameIfStill(toFolder, to, IdentityOf(named));
        return error;
    }
    if (!Unsupported(errno)) return errno;
    return RenameOntoPlaceholder(fromFolder, from, toFolder, to);
}

NewFile::NewFile(const std::string& folder, const std::string& hiddenPrefix, mode_t mode)
    : prefix_(hiddenPrefix) {
    folderFd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ >= 0) Create(mode, -1, static_cast<uid_t>(-1));
}

NewFile::NewFile(int folderFd, const std::string& hiddenPrefix, mode_t mode, off_t size,
                 uid_t owner)
    : prefix_(hiddenPrefix) {
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folderFd_ >= 0) Create(mode, size, owner);
}

void NewFile::Create(mode_t mode, off_t size, uid_t owner) {
    size_ = size;
    owner_ = owner == static_cast<uid_t>(-1) ? ::geteuid() : owner;
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    std::string tag;
    if (fd_ < 0 && NoUnnamedFiles(errno)) {
        // The record comes first: a crash can leave a record without its
        // file, which the cleaner drops, never a file without its record.
        // A file of known size (a copy) carries a tag at its start until its
        // writer is done; others are told by their owner, who is this user.
        if (size >= static_cast<off_t>(NewTag().size())) tag = NewTag();
        Record record;
        record.kind = "hidden";
        record.size = size;
        record.tag = tag;
        record.owner = owner_;
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            record.name = RandomName(prefix_);
            auto claim = std::make_unique<OwnRecord>();
            if (!claim->Make(folderFd_, record.name + kRecordSuffix, record)) {
                if (errno == EEXIST) continue;
                break;
            }
            fd_ = ::openat(folderFd_, record.name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ < 0) {
                const int error = errno;
                claim->Drop();
                errno = error;
                if (error == EEXIST) continue;
                break;
            }
            hiddenName_ = record.name;
            claim_ = std::move(claim);
        }
    }
    struct stat info;
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &info) != 0 ||
        (!tag.empty() && !WriteAll(fd_, tag))) {
        const int error = errno;
        if (fd_ >= 0 && !hiddenName_.empty()) ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        hiddenName_.clear();
        Forget();
        errno = error;
        return;
    }
    identity_ = IdentityOf(info);
    if (!tag.empty()) {
        tagged_ = static_cast<off_t>(tag.size());
        ::lseek(fd_, 0, SEEK_SET);
        if (claim_) claim_->Identify(identity_);
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0 && !placed_ && !hiddenName_.empty()) {
        RemoveNameIfStill(folderFd_, hiddenName_, identity_);
    }
    Forget();
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

void NewFile::Forget() {
    if (claim_) claim_->Drop();
    claim_.reset();
}

bool NewFile::NameHidden() {
    if (!hiddenName_.empty()) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    Record record;
    record.kind = "hidden";
    record.size = size_;
    record.owner = owner_;
    record.hasIdentity = true;
    record.identity = identity_;
    for (int attempt = 0; attempt < 16; ++attempt) {
        record.name = RandomName(prefix_);
        auto claim = std::make_unique<OwnRecord>();
        if (!claim->Make(folderFd_, record.name + kRecordSuffix, record)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, record.name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            hiddenName_ = record.name;
            claim_ = std::move(claim);
            return true;
        }
        const int error = errno;
        claim->Drop();
        errno = error;
        if (error != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool NewFile::Place(const std::string& name) {
    if (fd_ < 0 || placed_) {
        errno = EBADF;
        return false;
    }
    if (hiddenName_.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, proc.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // Without /proc only a privileged process may name an open file.
            if (errno != ENOENT || ::linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) != 0) {
                return false;
            }
        }
    } else if (const int error = RenameNoReplace(folderFd_, hiddenName_, folderFd_, name)) {
        errno = error;
        return false;
    }
    return Named(name);
}

bool NewFile::Replace(const std::string& name, const struct stat& earlier,
                      const std::function<bool(int fd)>& stillIt) {
    if (fd_ < 0 || placed_) {
        errno = EBADF;
        return false;
    }
    // The change time is compared only before the name moves: a rename
    // sets it anew.
    const auto isEarlier = [&](const std::string& at, bool sameTime) {
        FileDescriptor old(
            ::openat(folderFd_, at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        // A file made in its place may have been given the same inode
        // number; its change time tells it apart.
        return old.get() >= 0 && ::fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode) &&
               IdentityOf(info) == IdentityOf(earlier) && info.st_size == earlier.st_size &&
               info.st_mtim.tv_sec == earlier.st_mtim.tv_sec &&
               info.st_mtim.tv_nsec == earlier.st_mtim.tv_nsec &&
               (!sameTime || (info.st_ctim.tv_sec == earlier.st_ctim.tv_sec &&
                              info.st_ctim.tv_nsec == earlier.st_ctim.tv_nsec)) &&
               stillIt(old.get());
    };
    struct stat now;
    if (::fstatat(folderFd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT && Place(name);
    }
    if (!isEarlier(name, true)) {
        errno = EEXIST;
        return false;
    }
    mode_t mode = 0;
    struct stat taken;
    if (!TakeOwner(fd_, earlier, &mode) || ::fchmod(fd_, mode) != 0 || ::fstat(fd_, &taken) != 0) {
        return false;
    }
    // Its record must name the owner it has now, the earlier file's, or a
    // crash before the exchange would leave it to nobody.
    owner_ = taken.st_uid;
    if (!NameHidden()) return false;

    if (::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (errno == ENOENT) return Place(name);
        if (!Unsupported(errno)) return false;
        // No exchange here: the earlier file is looked at once more just
        // before the rename.
        if (!isEarlier(name, true)) {
            errno = EEXIST;
            return false;
        }
        if (::renameat(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str()) != 0) return false;
    } else if (isEarlier(hiddenName_, false)) {
        // The hidden name now leads to the earlier file, which was checked.
        ::unlinkat(folderFd_, hiddenName_.c_str(), 0);
    } else {
        // Something else had taken its place meanwhile: it goes back.
        ::renameat2(folderFd_, hiddenName_.c_str(), folderFd_, name.c_str(), RENAME_EXCHANGE);
        errno = EEXIST;
        return false;
    }
    return Named(name);
}

bool NewFile::WriteHead(const std::string& head) {
    if (static_cast<off_t>(head.size()) != TaggedHead()) {
        errno = EINVAL;
        return false;
    }
    if (head.empty()) return true;
    if (claim_ && !claim_->Learn(head)) return false;
    return ::pwrite(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
}

bool NewFile::Named(const std::string& name) {
    Forget();
    hiddenName_.clear();
    placed_ = true;
    placedName_ = name;
    return true;
}

bool NewFile::Unplace() {
    if (!placed_ || !RemoveNameIfStill(folderFd_, placedName_, identity_)) return false;
    placed_ = false;
    return true;
}

namespace {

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
           RemoveNameIfStill(folderFd, record.name, IdentityOf(info));
}

}  // namespace

NewLink::NewLink(int folderFd, const std::string& hiddenPrefix, const std::string& target,
                 uid_t owner)
    : folderFd_(folderFd) {
    Record record;
    record.kind = "link";
    record.tag = target;
    record.owner = owner;
    for (int attempt = 0; attempt < 16; ++attempt) {
        record.name = RandomName(hiddenPrefix);
        auto claim = std::make_unique<OwnRecord>();
        if (!claim->Make(folderFd, record.name + kRecordSuffix, record, true)) {
            if (errno == EEXIST) continue;
            return;
        }
        if (::symlinkat(target.c_str(), folderFd, record.name.c_str()) == 0) {
            struct stat made;
            if (::fstatat(folderFd, record.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
                claim->Keep();  // the record vouches for the link
                return;
            }
            identity_ = IdentityOf(made);
            name_ = record.name;
            claim_ = std::move(claim);
            return;
        }
        const int error = errno;
        claim->Drop();
        errno = error;
        if (error != EEXIST) return;
    }
    errno = EEXIST;
}

NewLink::~NewLink() {
    const int error = errno;  // the caller's reason stays
    if (!name_.empty()) RemoveNameIfStill(folderFd_, name_, identity_);
    if (claim_) claim_->Drop();
    errno = error;
}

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
            if (name.compare(0, kHiddenStart.size(), kHiddenStart) == 0 &&
                EndsWith(name, kRecordSuffix)) {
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
        // A running link or placement of another scan holds its record.
        if (::flock(recordFd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (record.kind == "link") {
            removed += RemoveLeftoverLink(folderFd, record) ? 1 : 0;
            RemoveNameIfStill(folderFd, recordName, IdentityOf(recordInfo));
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
            if (record.kind == "placeholder") {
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
                RemoveNameIfStill(folderFd, name, IdentityOf(info))) {
                ++removed;
            }
        }
        // The record has nothing left to vouch for: its file is gone, or
        // the name now belongs to another file, which stays.
        RemoveNameIfStill(folderFd, recordName, IdentityOf(recordInfo));
    }
    if (removed > 0) ::fsync(folderFd);
    return removed;
}

bool RemoveIfStillIn(int folderFd, const std::string& name, const FileIdentity& identity) {
    return RemoveNameIfStill(folderFd, name, identity);
}

bool TakeOwner(int fd, const struct stat& earlier, mode_t* mode) {
    if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
        // Not allowed to give the file away: the group may still be kept.
        (void)::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    *mode = earlier.st_mode & 07777;
    if (now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) {
        *mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    return true;
}

}  // namespace platform
