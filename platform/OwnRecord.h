// The record that vouches for an entry of the program's own, made before the
// entry is: a hidden file, a placeholder or a hidden link (platform/
// NewFile.h, platform/NoReplaceRename.h) under a random name nobody can
// foresee. A record lies beside its entry, under the entry's hidden name
// (a placeholder's: kPlaceholderRecordPrefix and a random name) followed by
// kRecordSuffix (platform/FileKind.h); a later run reads it to prove a
// leftover its own (platform/LeftoverCleaner.h). Only this user's records
// are read, and only of the format written here.
//
// An OwnRecord belongs to one thread; the folder descriptor it is given is
// borrowed and must stay open while it lives.
#pragma once

#include <string>

#include "platform/FileIdentity.h"

namespace platform {

// The kinds of entry a record vouches for, as it names them.
inline constexpr char kHiddenRecord[] = "hidden";            // a file under a random name
inline constexpr char kPlaceholderRecord[] = "placeholder";  // a name claimed for a rename
inline constexpr char kLinkRecord[] = "link";  // a link under a random name; its tag is its target

// What a hidden file, a placeholder or a hidden link is to be, written down
// before it is made: the kind (kHiddenRecord, kPlaceholderRecord,
// kLinkRecord), its name, the size it is to have (-1: not known), its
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

    // The record as it is written.
    std::string Text() const;
    // Reads the record open as `fd`, when this user made it.
    bool Read(int fd);
};

// A record made exclusively under a name of its own in one folder; it is
// removed again by Drop, or left to vouch for its file after a crash.
class OwnRecord {
public:
    OwnRecord() = default;
    ~OwnRecord();
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;

    // Makes the record `recordName` in `folderFd` holding `record`; false,
    // with errno set, when it could not (EEXIST: the name is taken). With
    // `held`, the record stays locked while this object lives, so that a
    // cleaner leaves it and its entry alone.
    bool Make(int folderFd, const std::string& recordName, const Record& record, bool held = false);
    // Adds the identity of the file now made.
    void Identify(const FileIdentity& identity);
    // Adds the bytes about to take the tag's place; false, with errno set,
    // when the record could not learn them.
    bool Learn(const std::string& head);
    // Removes the record, provided its name still leads to it.
    void Drop();
    // Leaves the record on disk to vouch for an entry that this run could
    // not remove again itself.
    void Keep() { name_.clear(); }

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }

private:
    // Writes the record anew over itself (it only grows), provided its name
    // still leads to it.
    bool Rewrite();

    int folderFd_ = -1;
    std::string name_;
    FileIdentity identity_;
    Record record_;
    int held_ = -1;  // a descriptor of the record holding its lock
};

// A random name of `prefix` and twelve characters, for names another user
// cannot foresee.
std::string RandomName(const std::string& prefix);
// A tag nobody can foresee, written at the start of a file of the program's
// own until its data is whole.
std::string NewTag();
// Whether `bytes` are a tag as NewTag makes them.
bool IsTag(const std::string& bytes);

}  // namespace platform
