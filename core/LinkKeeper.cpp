#include "core/LinkKeeper.h"

#include <cerrno>

#include "platform/FileSystem.h"

namespace core {

namespace {

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// `path` with its folder resolved, so that a link made to it holds no
// relative part and no detour.
std::string Anchored(const std::string& path) {
    const std::string folder = platform::ResolvedPath(platform::ParentFolder(path));
    return folder.empty() ? path : (folder == "/" ? "" : folder) + "/" + NameOf(path);
}

// Points the link at `path` to `target`; a failure goes to `failures`.
void PointOrTell(const std::string& path, const std::string& target,
                 std::vector<LinkKeeper::Failure>* failures) {
    errno = 0;
    if (platform::PointLinkAt(path, target)) return;
    failures->push_back({path, errno});
}

}  // namespace

LinkKeeper::LinkKeeper(const std::string& scanFolder)
    : folder_(platform::ResolvedPath(scanFolder)) {
    if (folder_.empty()) return;
    platform::FolderEnumeration walk;
    if (!walk.Start(scanFolder + "/*")) return;
    while (walk.HasNext()) {
        walk.Step();
        const std::string target = platform::LinkTarget(walk.FullPath());
        if (target.empty() || platform::ResolvedPath(platform::ParentFolder(target)) != folder_)
            continue;
        const std::string name = NameOf(target);
        if (name.empty() || name == "." || name == "..") continue;
        linksTo_[name].push_back(walk.FullPath());
        targetOf_[walk.FullPath()] = name;
    }
}

std::vector<LinkKeeper::Failure> LinkKeeper::Moved(const std::string& from, const std::string& to) {
    std::vector<Failure> failures;
    if (linksTo_.empty()) return failures;
    const std::string place = Anchored(to);
    if (const auto link = targetOf_.find(from); link != targetOf_.end()) {
        for (std::string& where : linksTo_[link->second]) {
            if (where == from) where = place;
        }
        if (const auto moved = placeOf_.find(link->second); moved != placeOf_.end()) {
            PointOrTell(place, moved->second, &failures);
        }
    }
    const std::string name = NameOf(from);
    if (const auto links = linksTo_.find(name); links != linksTo_.end()) {
        placeOf_[name] = place;
        for (const std::string& where : links->second) PointOrTell(where, place, &failures);
    }
    return failures;
}

}  // namespace core
