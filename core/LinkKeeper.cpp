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

// Points the link at `path` (in `folder` as `name`, when it lies in a
// camera's folder) to `target`; a failure goes to `failures`.
void PointOrTell(const std::string& path, const platform::Folder* folder, const std::string& name,
                 const std::string& target, std::vector<LinkKeeper::Failure>* failures) {
    errno = 0;
    if (folder != nullptr ? platform::PointLinkAt(*folder, name, target)
                          : platform::PointLinkAt(path, target)) {
        return;
    }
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
        linksTo_[name].push_back(Spot{walk.FullPath(), nullptr, ""});
        targetOf_[walk.FullPath()] = name;
    }
}

std::vector<LinkKeeper::Failure> LinkKeeper::Moved(const std::string& from,
                                                   const platform::Folder& into,
                                                   const std::string& name) {
    std::vector<Failure> failures;
    if (linksTo_.empty()) return failures;
    const std::string place = Anchored(into.Path() + "/" + name);
    if (const auto link = targetOf_.find(from); link != targetOf_.end()) {
        for (Spot& where : linksTo_[link->second]) {
            if (where.path == from) where = Spot{place, &into, name};
        }
        if (const auto moved = placeOf_.find(link->second); moved != placeOf_.end()) {
            PointOrTell(place, &into, name, moved->second, &failures);
        }
    }
    const std::string movedName = NameOf(from);
    if (const auto links = linksTo_.find(movedName); links != linksTo_.end()) {
        placeOf_[movedName] = place;
        for (const Spot& where : links->second) {
            PointOrTell(where.path, where.folder, where.name, place, &failures);
        }
    }
    return failures;
}

}  // namespace core
