#include "cli/StandingCameras.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "capture/FrameGrabber.h"
#include "cli/Console.h"
#include "core/Examiner.h"
#include "core/SampleSet.h"
#include "core/Scan.h"
#include "platform/FileKind.h"
#include "platform/FolderWalk.h"

namespace cli {

namespace {

// N of a camera's folder name, 0 for any other name. A number of ten digits
// or more is taken for no camera's: a numbering that went on from it could
// run past the largest label.
std::int32_t FolderNumber(const std::string& name) {
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos) return 0;
    const std::string digits = name.substr(dash + 1);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const auto number = static_cast<std::int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    // The label's own spelling only: 样本-01 is not 样本-1's folder.
    return number > 0 && core::SampleLabel(number) == name ? number : 0;
}

// What a camera's folder holds for a discovery.
struct Held {
    std::string representative;  // the first recording by name it can be matched by
    bool flatOnly = false;       // none, but recordings that give flat pictures
};

// What `folder` holds, seen as the scan sees its entries (`examiner`); none
// when `folder` is no folder. False with `error` set when it is a folder
// that cannot be read.
bool Look(const std::string& folder, core::Examiner& examiner, Held* held, std::string* error) {
    platform::SortedFolder entries;
    if (!entries.Start(folder + "/*")) {
        const int reason = errno;  // Start fails only where the folder cannot be opened
        if (reason == ENOTDIR || reason == ENOENT) return true;
        *error = "cannot read the camera's folder " + TerminalName(folder) + ": " +
                 std::strerror(reason);
        return false;
    }
    while (entries.HasNext()) {
        entries.Step();
        const std::string& name = entries.Name();
        // A copy that an interrupted move left is removed by the scan before
        // it looks at its samples.
        if (name == "." || name == ".." ||
            name.rfind(platform::HiddenPrefix(platform::FileKind::MoveCopy), 0) == 0) {
            continue;
        }
        // A flat picture tells no camera: a recording that starts black and
        // stays so would match every other black one, and none of its camera.
        core::Fingerprint fingerprint;
        if (examiner.Grab(entries.FullPath(), &fingerprint) != playerapi::FrameStatus::Ok) {
            continue;
        }
        if (!fingerprint.IsFlat()) {
            held->representative = entries.FullPath();
            held->flatOnly = false;
            return true;
        }
        held->flatOnly = true;
    }
    return true;
}

}  // namespace

bool FindStandingCameras(const std::string& resultFolder, const core::MatchingRule& rule,
                         StandingCameras* found, std::string* error) {
    platform::SortedFolder entries;
    if (!entries.Start(resultFolder + "/*")) {
        const int reason = errno;
        if (reason == ENOENT) return true;  // a dry run into a folder yet to be made
        *error = "cannot read the result folder " + TerminalName(resultFolder) + ": " +
                 std::strerror(reason);
        return false;
    }
    // Each recording is looked at as a scan under `rule` looks at it: a
    // flat first picture is looked past where the rule does so.
    std::unique_ptr<std::uint8_t[]> frameBuffer = core::AllocateFrameBuffer();
    if (!frameBuffer) {
        *error = "no memory to look at the cameras of " + TerminalName(resultFolder);
        return false;
    }
    core::OwnGrab examiner(rule, std::move(frameBuffer));
    while (entries.HasNext()) {
        entries.Step();
        const std::int32_t number = FolderNumber(entries.Name());
        if (number == 0) continue;
        found->highest = std::max(found->highest, number);
        Held held;
        if (!Look(entries.FullPath(), examiner, &held, error)) return false;
        if (!held.representative.empty()) found->cameras.push_back({number, held.representative});
        if (held.flatOnly) found->flatOnly.push_back(number);
    }
    std::sort(found->cameras.begin(), found->cameras.end(),
              [](const StandingCamera& a, const StandingCamera& b) { return a.number < b.number; });
    std::sort(found->flatOnly.begin(), found->flatOnly.end());
    return true;
}

}  // namespace cli
