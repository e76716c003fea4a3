/*
 * Makes numbered proposal folders and fills them with files reached only through descriptors. Each
 * file is written into a fresh NewFile of kind Proposal, synced, then placed under its final name,
 * so a half-written file never carries that name. CopyRecording opens a recording by name, checks
 * it is still the one examined, then hands its descriptor to CopyOpenRecording, which also refuses
 * a recording that changed during the read. TomlString quotes text for the snippets, and
 * CleanProposalFolders clears what an earlier killed run left in them.
 */
#include "cli/ProposalFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/LeftoverCleaner.h"
#include "platform/NewFile.h"

namespace cli {

namespace {

// A folder's names are few; past this many taken, something is wrong.
constexpr int kMostProposalFolders = 100000;

// Retries a write cut short by a signal and carries on after a partial one; a write of zero bytes
// counts as failure, so the loop cannot spin forever.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads errno when called, so it must come straight after the call that failed, before anything
// else can change errno.
std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

platform::Folder MakeProposalFolder(const platform::Folder& proposals, std::string* name) {
    // A name taken by anything (a folder, a file, a link) is passed over:
    // mkdir never follows a link, nor replaces what stands there.
    for (int number = 1; number <= kMostProposalFolders; ++number) {
        *name = kProposalFolderStart + std::to_string(number);
        // Writable by its owner alone whatever the umask, from the moment
        // it is made: another user who put a file at the name of a copy, a
        // sheet or the snippet first would make the proposal fail, or stand
        // beside it as its own.
        platform::Folder folder = platform::Folder::MakeNew(proposals, *name, 0755);
        struct stat info {};
        if (folder.Valid() &&
            (::fstat(folder.Fd(), &info) != 0 || ::fchmod(folder.Fd(), info.st_mode & 0755) != 0)) {
            return platform::Folder::Unusable(folder.Path(), errno);
        }
        // Only EEXIST moves on to the next number (a name taken by proposal-1 tries proposal-2); a
        // made folder, or any other error, ends the search.
        if (folder.Valid() || folder.Error() != EEXIST) return folder;
    }
    return platform::Folder::Unusable(proposals.Path(), EEXIST);
}

bool CopyRecording(int fromFd, const std::string& name, const platform::FileVersion::Mark& examined,
                   const platform::Folder& to, const std::string& copyName, std::string* error) {
    platform::FileDescriptor from(
        ::openat(fromFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (from.get() < 0 || ::fstat(from.get(), &info) != 0) {
        *error = Why("cannot read " + name);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = name + " is no longer a regular file";
        return false;
    }
    // The mark is checked on the descriptor just opened, so a different file renamed onto `name`
    // since it was examined is refused even with the same name.
    if (!platform::FileVersion::Of(from.get(), info).Unchanged(examined)) {
        *error = name + " is no longer the recording examined";
        return false;
    }
    return CopyOpenRecording(from.get(), name, to, copyName, error);
}

bool CopyOpenRecording(int fromFd, const std::string& name, const platform::Folder& to,
                       const std::string& copyName, std::string* error) {
    struct stat info {};
    if (::fstat(fromFd, &info) != 0) {
        *error = Why("cannot read " + name);
        return false;
    }
    platform::NewFile copy(to.Fd(), platform::FileKind::Proposal, 0644);
    if (!copy.Created()) {
        *error = Why("cannot write in " + to.Path());
        return false;
    }
    // Reads in 64 KiB blocks from wherever `fromFd` stands, until read returns zero.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fromFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = Why("cannot read " + name);
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(copy.Descriptor(), buffer.data(), static_cast<std::size_t>(got))) {
            *error = Why("cannot write " + to.Path() + "/" + copyName);
            return false;
        }
    }
    // Written into while it was read: the copy is of no one version.
    struct stat after {};
    // Size, modification time and change time must all match the values taken before the first
    // read; any write during the copy moves at least one of them.
    if (::fstat(fromFd, &after) != 0 || after.st_size != info.st_size ||
        after.st_mtim.tv_sec != info.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != info.st_mtim.tv_nsec ||
        after.st_ctim.tv_sec != info.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != info.st_ctim.tv_nsec) {
        *error = name + " changed while it was copied";
        return false;
    }
    // Synced before it is placed, so the name never stands for a copy whose data is not yet on
    // disk.
    if (::fsync(copy.Descriptor()) != 0 || !copy.Place(copyName)) {
        *error = Why("cannot write " + to.Path() + "/" + copyName);
        return false;
    }
    return true;
}

bool WriteNewText(const platform::Folder& to, const std::string& name, const std::string& text,
                  std::string* error) {
    platform::NewFile file(to.Fd(), platform::FileKind::Proposal, 0644);
    if (!file.Created() || !WriteAll(file.Descriptor(), text.data(), text.size()) ||
        ::fsync(file.Descriptor()) != 0 || !file.Place(name)) {
        *error = Why("cannot write " + to.Path() + "/" + name);
        return false;
    }
    return true;
}

std::string TomlString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void CleanProposalFolders(const platform::Folder& proposals) {
    if (!proposals.Valid()) return;
    std::vector<std::string> names;
    // A second descriptor for the same folder, because fdopendir takes over the one it is given
    // and closedir closes it; proposals.Fd() stays open.
    const int listed = ::openat(proposals.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (d == nullptr) {
        if (listed >= 0) ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // Any entry whose name starts with the prefix is listed, files included; those that do not
        // open as folders are skipped below.
        if (name.rfind(kProposalFolderStart, 0) == 0) names.push_back(name);
    }
    ::closedir(d);
    // Names are gathered first and the listing is closed before any folder is opened and cleaned.
    for (const std::string& name : names) {
        const platform::Folder folder = platform::Folder::OpenIn(proposals, name, false);
        if (folder.Valid()) platform::RemoveLeftoverTemporaries(folder.Fd());
    }
}

}  // namespace cli
