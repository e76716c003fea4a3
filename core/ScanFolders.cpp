#include "core/ScanFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace core {

namespace {

// `path` without the slashes at its end, so that a link at its last part is
// looked at, not the folder it leads to.
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

void ScanFolders::ClaimScan(const std::string& path) { scan_ = platform::FolderHold(path); }

void ScanFolders::ClaimResult(const std::string& path, bool writes, bool makesParents) {
    resultPath_ = path;
    resultHow_.writes = writes;
    resultHow_.makesParents = makesParents;
    resultHow_.sharing = &scan_;
    // A link the user named as the result folder is the user's choice, and
    // leads there again when its folder is made anew; where the user named
    // a folder, a link found at its path later was put there by someone
    // else, and is never followed.
    struct stat named {};
    const bool link = ::lstat(Trimmed(path).c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    resultHow_.followsLink = true;
    result_ = platform::FolderHold::Claim(path, resultHow_);
    resultHow_.followsLink = link;
}

void ScanFolders::Release() {
    result_ = platform::FolderHold();
    scan_ = platform::FolderHold();
}

const platform::Folder& ScanFolders::ResultNow() {
    // The scan folder is never made again; a folder held by no one (a dry
    // run's, or one that could not be had) is not looked for.
    if (!resultHow_.writes || result_.Shared() || !result_.folder().Valid() ||
        result_.StillAtItsPath()) {
        return result_.folder();
    }
    platform::FolderHold again = platform::FolderHold::Claim(resultPath_, resultHow_);
    if (again.state() == platform::FolderHold::State::Busy ||
        again.state() == platform::FolderHold::State::Failed) {
        // Said by every move into it, with why: a file or a link in its
        // place, a disk that refuses it, another scan holding it.
        unusable_ = platform::Folder::Unusable(
            resultPath_,
            again.state() == platform::FolderHold::State::Busy ? EBUSY : again.Error());
        return unusable_;
    }
    result_ = std::move(again);
    return result_.folder();
}

}  // namespace core
