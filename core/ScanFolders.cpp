#include "core/ScanFolders.h"

#include <utility>

namespace core {

void ScanFolders::ClaimScan(const std::string& path) { scan_ = platform::FolderHold(path); }

void ScanFolders::ClaimResult(const std::string& path, bool writes, bool makesParents) {
    resultPath_ = path;
    resultHow_.writes = writes;
    resultHow_.makesParents = makesParents;
    resultHow_.sharing = &scan_;
    result_ = platform::FolderHold::Claim(path, resultHow_);
}

void ScanFolders::Release() {
    result_ = platform::FolderHold();
    scan_ = platform::FolderHold();
}

const platform::Folder& ScanFolders::ResultNow() {
    static const platform::Folder kNone;
    // The scan folder is never made again; a folder held by no one (a dry
    // run's, or one that could not be had) is not looked for.
    if (!resultHow_.writes || result_.Shared() || !result_.folder().Valid() ||
        result_.StillAtItsPath()) {
        return result_.folder();
    }
    platform::FolderHold again = platform::FolderHold::Claim(resultPath_, resultHow_);
    if (again.state() == platform::FolderHold::State::Busy ||
        again.state() == platform::FolderHold::State::Failed) {
        return kNone;
    }
    result_ = std::move(again);
    return result_.folder();
}

}  // namespace core
