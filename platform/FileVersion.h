// What a verdict about a recording is bound to: the file as it was when it
// was looked at, before anything read it. More than its inode: its size, its
// times, and its first bytes themselves, so that a file renamed over it, or
// one written into it in place (even on a disk whose times are too coarse
// to tell, FAT's two seconds or exFAT's ten milliseconds), is never taken
// for the one that was examined.
//
// A file that only grew since (a recorder still appending to the recording
// it began) is the same recording: its first bytes, which its first picture
// comes from, are as they were. A shorter one, or one whose first bytes
// differ, is another. The bytes are compared whatever the times say: a
// time that a disk rounds cannot tell a file rewritten within its tick.
//
// A value; looking at a file belongs to the calling thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"

namespace platform {

class Folder;

class FileVersion {
public:
    // How many bytes at a file's start are kept to tell it: enough to hold a
    // container's header and the start of its first picture, which two
    // recordings never share.
    static constexpr std::size_t kHeadBytes = 64 * 1024;

    // The regular file `name` of `folder` as it is now, looked at without
    // following a link; none for anything else (a link is moved as a link,
    // and its target never) or when it cannot be looked at.
    static std::optional<FileVersion> Of(const Folder& folder, const std::string& name);
    // The same for the regular file open as `fd`, which `info` describes.
    static FileVersion Of(int fd, const struct stat& info);

    const FileIdentity& Identity() const { return identity_; }
    // When its contents were last modified, as it was looked at.
    const struct timespec& Modified() const { return modified_; }

    // Whether the file open as `fd`, which `now` describes, is this version
    // or one that only grew since: the same file, no shorter, the same first
    // bytes (read afresh through `fd`). False when they cannot be read.
    bool Admits(int fd, const struct stat& now) const;
    // Whether the file open as `fd` (this file, or a copy of it) starts with
    // this version's first bytes; for a file that could not be read, true.
    bool StartsSo(int fd) const;
    // A version told in a few bytes, to be kept for long (a verdict held
    // while its move is tried again at every listing): the file, its size,
    // the times of its contents and of its inode, and its first bytes
    // hashed.
    struct Mark {
        FileIdentity identity;
        off_t size = 0;
        struct timespec modified {};
        struct timespec changed {};
        std::size_t head = 0;
        bool headRead = false;
    };
    Mark Marked() const;
    // Whether this version, the name looked at again, is the very one
    // `earlier` marked: the same file, size, times and first bytes, all
    // read. What was found from reading that one holds for this one; for
    // anything else it is found afresh.
    bool Unchanged(const Mark& earlier) const;

private:
    FileIdentity identity_;
    off_t size_ = 0;
    struct timespec modified_ {};
    struct timespec changed_ {};  // of the inode: any write or change of rights
    bool headRead_ = false;       // false: the file could not be read
    std::string head_;
};

}  // namespace platform
