// The two folders of a scan, claimed once: the scan folder it lists and
// moves out of, and the result folder it moves into. Each is opened once,
// by its path, and held (locked) on that very descriptor; every listing,
// move and look again goes through those descriptors, never through a path
// that may lead elsewhere by then (platform/FolderHold.h). A result folder
// that is the scan folder is held once.
//
// A result folder removed or moved away while a scan or a watch runs is
// made again by its path, as it was made at the start, and held as before,
// on the new folder's descriptor: what is sorted later goes where the path
// says. The scan folder is never made again: a watch whose scan folder goes
// ends (core/Arrivals.h).
//
// Whoever claims them keeps them as long as they are to be held: a scan its
// own, a watch across the scans it runs. Used on one thread at a time.
#pragma once

#include <string>

#include "platform/FolderHold.h"

namespace core {

class ScanFolders {
public:
    ScanFolders() = default;
    ScanFolders(const ScanFolders&) = delete;
    ScanFolders& operator=(const ScanFolders&) = delete;

    // Claims the scan folder at `path`: opened and locked.
    void ClaimScan(const std::string& path);
    // Claims the result folder at `path`: for a scan that moves files
    // (`writes`) made when missing (with the folders above it when
    // `makesParents`) and checked for writing, else only held when it is
    // there.
    void ClaimResult(const std::string& path, bool writes, bool makesParents);

    // Lets both folders go.
    void Release();

    const platform::FolderHold& Scan() const { return scan_; }
    const platform::FolderHold& Result() const { return result_; }

    // The result folder to move into now: the one held, or, when its path
    // no longer leads to it, the folder at its path, made again when
    // missing and claimed as it was (through a link at its path only when
    // the user named a link). One that another scan holds or that cannot
    // be made is no folder, whose error says why (EBUSY: another scan's).
    const platform::Folder& ResultNow();

private:
    std::string resultPath_;
    platform::FolderHold::How resultHow_;
    platform::FolderHold scan_;
    platform::FolderHold result_;
    // What ResultNow gives when the folder cannot be had now: no folder,
    // with the reason.
    platform::Folder unusable_;
};

}  // namespace core
