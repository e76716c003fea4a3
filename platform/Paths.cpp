/*
 * Splits paths into their parts and resolves folders and links to absolute paths, using only
 * string work, the working folder, realpath and the descriptor links under /proc/self/fd.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/Folder.h"

namespace platform {

std::string ParentFolder(const std::string& path) {
    // A folder's path may end in slashes ("result/"): the name is what
    // comes before them, and the parent what comes before the name.
    std::size_t end = path.find_last_not_of('/');
    // A path of slashes only, such as "///", has the root as its parent; an empty path has ".".
    if (end == std::string::npos) return path.empty() ? "." : "/";
    // For "/a/b//" end stops at 'b' (3), the slash before it is at 2, and skipping slashes back
    // from there leaves "/a"; for "/a" the slash is at 0 with nothing before it, hence "/".
    const auto slash = path.find_last_of('/', end);
    if (slash == std::string::npos) return ".";
    end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return path.substr(0, end + 1);
}

// With no slash, npos plus one wraps to 0 and the whole path is the name; a path ending in a slash
// gives an empty name.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string AbsolutePath(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') return folder;
    std::vector<char> cwd(4096);
    // A working folder longer than the 4096-byte buffer makes getcwd fail, and the relative path
    // comes back unchanged.
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return folder;
    std::string base(cwd.data());
    if (folder.empty() || folder == ".") return base;
    return base == "/" ? base + folder : base + "/" + folder;
}

std::string ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string ResolvedPath(const Folder& folder) {
    return folder.Valid() ? PathOfOpen(folder.Fd()) : std::string();
}

std::string PathOfOpen(int fd) {
    std::vector<char> path(PATH_MAX + 1);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
    if (length <= 0 || path[0] != '/') return "";
    return std::string(path.data(), static_cast<std::size_t>(length));
}

std::string LinkTarget(const Folder& folder, const std::string& name) {
    struct stat looked;
    if (!folder.Valid() ||
        ::fstatat(folder.Fd(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(looked.st_mode)) {
        return "";
    }
    // Two bytes more than the size fstatat reported: a result that fills the buffer means the link
    // changed since, and it is refused rather than cut short.
    std::vector<char> target(static_cast<std::size_t>(looked.st_size) + 2);
    const ssize_t length = ::readlinkat(folder.Fd(), name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "";
    std::string leadsTo(target.data(), static_cast<std::size_t>(length));
    if (leadsTo[0] == '/') return leadsTo;
    // Taken from the folder the link really lies in: the one held open.
    std::string lying = ResolvedPath(folder);
    if (lying.empty()) lying = AbsolutePath(folder.Path());
    return (lying == "/" ? "" : lying) + "/" + leadsTo;
}

}  // namespace platform
