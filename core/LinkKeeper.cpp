/*
 * Finds once which links of the scan folder lead into that same folder, then repoints them on each
 * move: links to a moved entry go to its new place, and a moved link goes to its target's place if
 * that target has already moved. New places are remembered in placeOf_, so link and target may
 * move in either order.
 */
#include "core/LinkKeeper.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Folder.h"
#include "platform/FolderWalk.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"

namespace core {

namespace {

// With no slash, npos + 1 wraps to 0 and the whole string is the name: "cam/a.mp4" gives "a.mp4",
// and "a.mp4" stays "a.mp4".
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Whether `path` names the folder open as `folder`.
bool IsFolder(const std::string& path, const platform::Folder& folder) {
    struct stat named {};
    struct stat held {};
    // Compared by device and inode, so another spelling of the same folder's path still counts.
    return folder.Valid() && ::stat(path.c_str(), &named) == 0 &&
           ::fstat(folder.Fd(), &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// Points the link `name` in `folder` (said as `path`) to `target`; a
// failure goes to `failures`.
void PointOrTell(const std::string& path, const platform::Folder& folder, const std::string& name,
                 const std::string& target, std::vector<LinkKeeper::Failure>* failures) {
    // Cleared so that a failure which sets no errno is told as 0.
    errno = 0;
    if (platform::PointLinkAt(folder, name, target)) return;
    failures->push_back({path, errno});
}

}  // namespace

LinkKeeper::LinkKeeper(const platform::Folder& scanFolder) : scanFolder_(scanFolder) {
    platform::FolderEnumeration walk;
    if (!walk.Start(scanFolder)) return;
    while (walk.HasNext()) {
        walk.Step();
        const std::string target = platform::LinkTarget(scanFolder, walk.Name());
        if (target.empty() || !IsFolder(platform::ParentFolder(target), scanFolder)) continue;
        const std::string name = NameOf(target);
        // A target ending in a slash, or in . or .., names no single entry to follow.
        if (name.empty() || name == "." || name == "..") continue;
        linksTo_[name].push_back(Spot{walk.FullPath(), &scanFolder, walk.Name()});
        targetOf_[walk.Name()] = name;
    }
}

std::vector<LinkKeeper::Failure> LinkKeeper::Moved(const std::string& from,
                                                   const platform::Folder& into,
                                                   const std::string& name) {
    std::vector<Failure> failures;
    if (linksTo_.empty()) return failures;
    // Where it lies now as the kernel knows the folder held, so that the
    // link leads there by no detour and no relative part.
    std::string folder = platform::ResolvedPath(into);
    if (folder.empty()) folder = into.Path();
    // At the root the folder adds no slash of its own: "/" and "a.mp4" give "/a.mp4", not
    // "//a.mp4".
    const std::string place = (folder == "/" ? "" : folder) + "/" + name;
    if (const auto link = targetOf_.find(from); link != targetOf_.end()) {
        for (Spot& where : linksTo_[link->second]) {
            // Only the spot still in the scan folder under the old name is this link; giving it
            // its new spot lets a later move of its target repoint it there.
            if (where.folder == &scanFolder_ && where.name == from) {
                where = Spot{place, &into, name};
            }
        }
        if (const auto moved = placeOf_.find(link->second); moved != placeOf_.end()) {
            PointOrTell(place, into, name, moved->second, &failures);
        }
    }
    if (const auto links = linksTo_.find(from); links != linksTo_.end()) {
        placeOf_[from] = place;
        for (const Spot& where : links->second) {
            PointOrTell(where.path, *where.folder, where.name, place, &failures);
        }
    }
    return failures;
}

}  // namespace core
