// The cameras a result folder holds from earlier scans. A discovery into it
// goes on from them: their recordings join their folders, and a camera it
// finds takes a number that no folder there has, so that no 样本-N ends up
// holding two cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/rules/MatchingRule.h"

namespace cli {

struct StandingCamera {
    std::int32_t number = 0;  // N of its folder 样本-N
    // Its sample: the first recording in the folder, by name (byte order),
    // that gives a picture it can be matched by (not a flat one: black,
    // grey, a covered lens), as the scan's rule takes it.
    std::string representative;
};

struct StandingCameras {
    std::vector<StandingCamera> cameras;  // by increasing number
    // The numbers of the folders holding recordings that give only flat
    // pictures: nothing tells their camera, so none is matched by them.
    std::vector<std::int32_t> flatOnly;  // by increasing number
    // The highest N of the result folder's entries named 样本-N, cameras or
    // not (a folder of notes, a file): no new camera takes a number up to it.
    std::int32_t highest = 0;
};

// Looks at every entry of `resultFolder` named as the scan names a camera's
// folder (样本-N, N a positive decimal number without leading zeros); one
// that is a folder holding a recording whose picture under `rule` is not
// flat is a camera. Needs the player library loaded. A missing result
// folder holds none. False with `error` set when the result folder or one
// of those folders cannot be read: which numbers are taken could not be
// told.
bool FindStandingCameras(const std::string& resultFolder, const core::MatchingRule& rule,
                         StandingCameras* found, std::string* error);

}  // namespace cli
