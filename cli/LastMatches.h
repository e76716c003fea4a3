// When each camera last matched, as the result folder tells it without a
// watch's record: the newest modification time of a recording in its
// folder (a move keeps a recording's times). Read through the result folder
// held for the scan, each camera's folder opened in it by name, never
// through a link, and each entry looked at without following one: a link
// is no recording filed there, and its target's time is not the camera's.
//
// What cannot be read is unknown, never a guess: a camera's folder missing
// (its recordings taken away, or never one filed), unreadable, or one of
// whose entries cannot be looked at.
//
// Plain calls on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "core/Proposals.h"
#include "platform/Folder.h"

namespace cli {

// The last match of each camera whose folder in `result` is named
// `folders[i]`, in that order; all unknown when `result` is no folder.
// A folder that holds no recording tells a camera that never matched (0).
std::vector<core::LastMatch> LastMatchesIn(const platform::Folder& result,
                                           const std::vector<std::string>& folders);

}  // namespace cli
