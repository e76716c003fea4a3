/*
 * Works out, for each named camera folder under the result folder, the newest modification time in
 * seconds of a regular file inside it, or no value when that cannot be read. LastMatchesIn walks
 * the names in order and hands each to NewestIn, which lists that one folder through a descriptor
 * of its own.
 */
#include "cli/LastMatches.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/FileKind.h"

namespace cli {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// An empty name gives no value without opening anything.
core::LastMatch NewestIn(const platform::Folder& result, const std::string& name) {
    if (name.empty()) return std::nullopt;
    const platform::Folder camera = platform::Folder::OpenIn(result, name, false);
    if (!camera.Valid()) return std::nullopt;
    // A descriptor of its own for the listing: closedir closes it.
    const int listed = ::openat(camera.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::nullopt;
    const std::unique_ptr<DIR, DirCloser> d(::fdopendir(listed));
    if (d == nullptr) {
        ::close(listed);
        return std::nullopt;
    }
    // Starting at 0 makes a folder holding no regular file, only hidden or non-regular entries,
    // answer 0 rather than unknown.
    std::int64_t newest = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared before each
        // call and only a set errno makes the answer unknown.
        errno = 0;
        const dirent* entry = ::readdir(d.get());
        if (entry == nullptr) {
            if (errno != 0) return std::nullopt;
            break;
        }
        const std::string entryName = entry->d_name;
        // The program's own files on their way in (a copy across disks not
        // yet whole) are no recording filed.
        if (entryName == "." || entryName == ".." ||
            entryName.rfind(platform::kHiddenStart, 0) == 0) {
            continue;
        }
        struct stat info {};
        // Any entry that cannot be looked at makes the whole answer unknown, rather than skipping
        // it and telling a time that may be too old.
        if (::fstatat(camera.Fd(), entryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        if (!S_ISREG(info.st_mode)) continue;
        newest = std::max<std::int64_t>(newest, info.st_mtim.tv_sec);
    }
    return newest;
}

}  // namespace

std::vector<core::LastMatch> LastMatchesIn(const platform::Folder& result,
                                           const std::vector<std::string>& folders) {
    std::vector<core::LastMatch> lastMatches(folders.size());
    // Every slot keeps its default, no value, when there is no result folder to read.
    if (!result.Valid()) return lastMatches;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        lastMatches[i] = NewestIn(result, folders[i]);
    }
    return lastMatches;
}

}  // namespace cli
