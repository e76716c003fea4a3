/*
 * Loads the watch's memory from the state file in the result folder and writes it back, refusing
 * anything at that name that is not a plain, singly named file of the effective user within the
 * size limit. Load looks with fstatat before opening, then checks the opened descriptor against
 * that look, reads it whole and parses it; on success it remembers the file's stat and text. Save
 * writes a new flushed file and gives it the name, through Replace when Load or an earlier Save
 * remembered a file there, else through Place. The shared `refused_` flag makes every Save after a
 * refusal return false at once.
 */
#include "cli/WatchStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/Console.h"
#include "platform/FileDescriptor.h"
#include "platform/LeftoverCleaner.h"
#include "platform/NewFile.h"

namespace cli {

namespace {

// The whole of the file open as `fd`, up to one byte more than any state
// the watch writes; false when it cannot be read.
bool ReadAll(int fd, std::string* text) {
    // Cleared first, so the text holds only what this file gave.
    text->clear();
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread at an explicit offset neither needs nor moves the descriptor's position, so the
        // same reader also serves the descriptor that Replace hands to its check.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text->append(buffer, static_cast<std::size_t>(got));
        at += got;
        // Stops once the text passes the limit, so a file that keeps growing cannot keep the loop
        // reading; the caller then gets more than kLargestText bytes.
        if (text->size() > core::WatchMemory::kLargestText) return true;
    }
}

bool WriteAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it would loop without ever
        // advancing.
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

WatchStateFile::WatchStateFile(const core::ScanFolders& folders) : folders_(folders) {}

std::string WatchStateFile::Refuse(const std::string& why) {
    // From here on Save returns false without writing, so nothing at this name is overwritten.
    refused_ = true;
    return "the watch's state " +
           TerminalName(folders_.Result().folder().Path() + "/" + kWatchStateName) + " " + why +
           ": it is neither trusted nor replaced, and the watch keeps what it leaves in memory "
           "only (move that file away and restart the watch to keep it again)";
}

bool WatchStateFile::Load(core::WatchMemory* memory, std::string* warning) {
    const int folder = folders_.Result().folder().Fd();
    // What a watch killed while it wrote its state left: none of the
    // result folder's scans looks there.
    platform::RemoveLeftoverTemporaries(folder);
    // Looked at before it is opened: opening a device planted there would
    // act on it (a watchdog armed, a tape wound back, a terminal taken).
    struct stat looked {};
    if (::fstatat(folder, kWatchStateName, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
        // No file at the name is no fault: false with `warning` left untouched, and the watch
        // starts from nothing.
        if (errno == ENOENT) return false;
        *warning = Refuse(std::string("cannot be looked at: ") + std::strerror(errno));
        return false;
    }
    if (S_ISLNK(looked.st_mode)) {
        *warning = Refuse("is a symbolic link");
        return false;
    }
    if (!S_ISREG(looked.st_mode)) {
        *warning = Refuse("is not a plain file");
        return false;
    }
    // O_NONBLOCK keeps a FIFO swapped in after the look from blocking the open, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const platform::FileDescriptor file(::openat(
        folder, kWatchStateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return false;
        *warning = Refuse(errno == ELOOP ? "is a symbolic link"
                                         : std::string("cannot be read: ") + std::strerror(errno));
        return false;
    }
    struct stat info {};
    std::string text;
    std::string why;
    if (::fstat(file.get(), &info) != 0) {
        *warning = Refuse(std::string("cannot be looked at: ") + std::strerror(errno));
    } else if (!S_ISREG(info.st_mode) || info.st_dev != looked.st_dev ||
               info.st_ino != looked.st_ino) {
        *warning = Refuse("is not a plain file");
    } else if (info.st_nlink > 1) {
        // Another name may write it under the watch, or be another watch's.
        *warning = Refuse("has another name (a hard link)");
    } else if (info.st_uid != ::geteuid()) {
        *warning = Refuse("belongs to another user");
    } else if (info.st_size > static_cast<off_t>(core::WatchMemory::kLargestText)) {
        *warning = Refuse("is larger than any the watch writes");
    } else if (!ReadAll(file.get(), &text)) {
        *warning = Refuse(std::string("cannot be read: ") + std::strerror(errno));
    } else if (!core::ReadWatchMemory(text, memory, &why)) {
        *warning = Refuse("is not one the watch wrote whole (" + why + ")");
    } else {
        // The stat and text of what was read let Save replace only this very file.
        hasEarlier_ = true;
        earlier_ = info;
        earlierText_ = std::move(text);
        return true;
    }
    return false;
}

bool WatchStateFile::Save(const core::WatchMemory& memory, std::string* warning) {
    // Once refused, a plain false: `warning` is left as it was, as the header promises.
    if (refused_) return false;
    const platform::Folder& folder = folders_.Result().folder();
    const std::string text = core::WatchMemoryText(memory);
    platform::NewFile file(folder.Fd(), platform::FileKind::WatchState, 0600);
    // Flushed before it gets its name, so the name never points at text still unwritten on the
    // disk; a failure here is not a refusal, and the next Save tries again.
    if (!file.Created() || !WriteAll(file.Descriptor(), text) || ::fsync(file.Descriptor()) != 0) {
        // A full or read-only disk: kept in memory, written at the next time.
        *warning = "the watch's state cannot be written into " + TerminalName(folder.Path()) +
                   ": " + std::strerror(errno);
        return false;
    }
    const std::string earlierText = earlierText_;
    const bool placed = hasEarlier_
                            ? file.Replace(kWatchStateName, earlier_,
                                           [&earlierText](int fd) {
                                               // Any difference from the text last read or written,
                                               // however small, means the file was changed by
                                               // something else and is not replaced.
                                               std::string now;
                                               return ReadAll(fd, &now) && now == earlierText;
                                           })
                            : file.Place(kWatchStateName);
    if (!placed) {
        // EEXIST is what the code treats as something else at the name (changed, or put there);
        // any other error only warns, and the next Save tries again.
        if (errno == EEXIST) {
            *warning = Refuse(hasEarlier_ ? "changed since the watch read it"
                                          : "was put there by something else");
        } else {
            *warning = "the watch's state cannot be written into " + TerminalName(folder.Path()) +
                       ": " + std::strerror(errno);
        }
        return false;
    }
    struct stat info {};
    // The new file's stat and text become the earlier state for the next Replace.
    hasEarlier_ = ::fstat(file.Descriptor(), &info) == 0;
    earlier_ = info;
    earlierText_ = text;
    return true;
}

}  // namespace cli
