// Giving an entry a name without replacing anything, on every disk: an
// atomic no-replace rename where the file system has one; else a hard link,
// just as atomic where there are links; else (FAT and exFAT recorder disks)
// a placeholder that claims the name exclusively, recorded as a hidden file
// is (platform/OwnRecord.h), before the entry is renamed over it.
//
// Plain calls; the folder descriptors are borrowed for the call.
#pragma once

#include <string>

namespace platform {

// Gives the entry `from` of the folder `fromFolder` the name `to` in the
// folder `toFolder` (descriptors) unless that name is taken by anything,
// even a dangling link, and never replacing what arrives meanwhile. Returns
// 0 when it bears the name and `from` is gone, else an errno with nothing
// changed: EEXIST when the name is taken, EXDEV when the folders lie on
// different file systems.
int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Whether `error` says that the file system knows no such rename flag or
// hard link.
bool RenameUnsupported(int error);

}  // namespace platform
