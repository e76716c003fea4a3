/*
 * Writes and reads the small text records that vouch for the program's hidden entries, and makes
 * the random names and tags they use. Record::Text puts one field per line after a fixed header,
 * with name, tag and head in hexadecimal. Record::Read parses them back and accepts the result
 * only if writing it out again gives the very same bytes. OwnRecord::Make creates a record
 * exclusively; Identify and Learn rewrite it as it gains fields, and Drop removes it only while
 * its name still leads to it.
 */
#include "platform/OwnRecord.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/FileDescriptor.h"

namespace platform {

namespace {

const std::string kRecordHeader = "kestrelSort temporary 2\n";
// The longest record a cleaner reads: a name of 255 bytes and a link's
// target of up to 4096 in hexadecimal, and the rest.
constexpr off_t kRecordLimit = 16384;

// Two lowercase digits per byte, high half first: the byte 0x2F becomes "2f", so a name holding
// spaces or newlines still fits on one line.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Undoes Hex; an odd length fails before any pair is scanned.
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

}  // namespace

std::string Record::Text() const {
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

bool Record::Read(int fd) {
    // Only a regular file of this effective user, with a single link and no larger than the limit,
    // is read; a second link would mean the record also lies under another name.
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
    if (!(lines >> key >> kind) || key != "kind" || !(lines >> key >> hexName) || key != "name" ||
        !(lines >> key >> size) || key != "size" || !(lines >> key >> hexTag) || key != "tag" ||
        !(lines >> key >> owner) || key != "owner" || !FromHex(hexName, &name) ||
        !FromHex(hexTag == "-" ? "" : hexTag, &tag)) {
        return false;
    }
    // The optional identity line comes first; when present, the next word is read so the head test
    // below sees the key after it. Without it, key holds whatever followed the owner, or still
    // "owner" when nothing did, which is not "head".
    if (lines >> key && key == "identity" && lines >> device >> inode) {
        hasIdentity = true;
        identity = FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        lines >> key;
    }
    std::string hexHead;
    if (key == "head" && lines >> hexHead && !FromHex(hexHead, &head)) return false;
    // A name of another folder, or the folder itself, is nothing of ours.
    return (kind == kHiddenRecord || kind == kPlaceholderRecord || kind == kLinkRecord) &&
           !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           Text() == text;
}

bool OwnRecord::Make(int folderFd, const std::string& recordName, const Record& record, bool held) {
    // Exclusive creation that follows no link: a name already taken, by anything, makes Make fail
    // with EEXIST and leaves that entry alone.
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
        // errno is kept from before the unlink, and EIO is given when it was zero, so a false
        // return always comes with a nonzero errno.
        errno = error != 0 ? error : EIO;
        return false;
    }
    identity_ = IdentityOf(info);
    record_ = record;
    // A flock lock belongs to the open file, so the duplicate keeps it after fd is closed at the
    // end of this call; the destructor's close releases it.
    if (held) held_ = ::dup(fd.get());
    return true;
}

OwnRecord::~OwnRecord() {
    if (held_ >= 0) ::close(held_);
}

void OwnRecord::Identify(const FileIdentity& identity) {
    record_.hasIdentity = true;
    record_.identity = identity;
    Rewrite();
}

bool OwnRecord::Learn(const std::string& head) {
    record_.head = head;
    return Rewrite();
}

void OwnRecord::Drop() {
    if (!name_.empty()) RemoveIfStillIn(folderFd_, name_, identity_);
    name_.clear();
}

bool OwnRecord::Rewrite() {
    // After Drop or Keep there is no record left to rewrite, which counts as success.
    if (name_.empty()) return true;
    FileDescriptor fd(::openat(folderFd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return false;
    if (!(IdentityOf(info) == identity_)) {
        errno = EEXIST;
        return false;
    }
    // There is no O_TRUNC: the new text is written from the start over the old, and since it only
    // grows by added lines, no stale bytes remain past its end.
    return WriteAll(fd.get(), record_.Text()) && ::fsync(fd.get()) == 0;
}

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

namespace {
const std::string kTagStart = "kestrelSort tag ";
}  // namespace

std::string NewTag() { return RandomName(kTagStart); }

// Only the length and the prefix are checked: the prefix followed by any twelve bytes counts as a
// tag.
bool IsTag(const std::string& bytes) {
    return bytes.size() == kTagStart.size() + 12 &&
           bytes.compare(0, kTagStart.size(), kTagStart) == 0;
}

}  // namespace platform
