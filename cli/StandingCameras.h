// The cameras a result folder holds from earlier scans. A discovery into it
// goes on from them: their recordings join their folders, and a camera it
// finds takes a number that no folder there has, so that no 样本-N ends up
// holding two cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct StandingCamera {
    std::int32_t number = 0;  // N of its folder 样本-N
    // Its sample: the first recording in the folder, by name (byte order),
    // that gives a picture.
    std::string representative;
};

struct StandingCameras {
    std::vector<StandingCamera> cameras;  // by increasing number
    // The highest N of the result folder's entries named 样本-N, cameras or
    // not (a folder of notes, a file): no new camera takes a number up to it.
    std::int32_t highest = 0;
};

// Looks at every entry of `resultFolder` named as the scan names a camera's
// folder (样本-N, N a positive decimal number without leading zeros); one
// that is a folder holding a recording that gives a picture is a camera.
// Needs the player library loaded. A missing result folder holds none.
// False with `error` set when the result folder or one of those folders
// cannot be read: which numbers are taken could not be told.
bool FindStandingCameras(const std::string& resultFolder, StandingCameras* found,
                         std::string* error);

}  // namespace cli
