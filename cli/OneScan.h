// One scan of the command line, in three steps: everything that can be
// checked is, before anything is created; the scan itself, with its report,
// listing and contact sheets; and what came of it, said and turned into the
// exit status. main() runs them once; anything that scans again (a folder
// watched) runs the same steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/StandingCameras.h"
#include "core/EntrySource.h"
#include "core/KeptSamples.h"
#include "core/ScanFolders.h"
#include "core/ScanObserver.h"

namespace cli {

// What the checks found that the scan needs.
struct ScanPlan {
    std::string font;          // the contact sheets' font
    StandingCameras standing;  // the cameras of earlier runs a discovery goes on from
    // The scan folder and the result folder, claimed for the whole run
    // (every scan of a watch).
    std::shared_ptr<core::ScanFolders> folders = std::make_shared<core::ScanFolders>();
};

// The exit status of the first check that fails (each says why), or
// kFinished with `plan` filled in.
int CheckBeforeScan(const Options& options, Console& console, ScanPlan* plan);

// What came of one scan.
struct ScanOutcome {
    // Not kFinished when the scan could not start (the report or the
    // contact sheets cannot be written): said already.
    int status = 0;
    core::ScanResult result;
    int matches = 0;            // entries that matched a camera
    int found = 0;              // cameras found without a sample
    int unmoved = 0;            // matches that could not be moved
    int linksNotRepointed = 0;  // links that could not follow their recording
    bool reportOk = true;       // the report, if any, is whole and in place
    std::string reportError;    // why not, when the system said
    bool sheetsOk = true;       // the contact sheets, if any, are whole
    std::string sheetsError;
};

// What a watch gives a scan: the entries as they arrive, who follows each
// one after the listing and the report, and what the samples gave in the
// watch's earlier scans.
struct ScanFeed {
    core::EntrySource* entries = nullptr;
    core::ScanObserver* follower = nullptr;
    core::KeptSamples* keptSamples = nullptr;
    // The follower wants each entry's picture and the samples' (proposals).
    bool keepsPictures = false;
};

// Runs the scan `options` ask for. `running` is called with the scan's flag
// once it is in place, before the scan starts (a stop clears it: no move
// starts after it), and with null once the scan has ended. A watch's report
// grows by a row a recording; any other is written whole and then placed.
ScanOutcome RunOnce(const Options& options, Console& console, const ScanPlan& plan,
                    const std::function<void(std::atomic<std::int32_t>*)>& running,
                    const ScanFeed& feed = {});

// The cameras' folder names in order, as a scan of `options` makes them.
std::vector<std::string> CameraLabels(const Options& options);

// Says how the scan ended and gives the exit status; `interrupted` when a
// signal stopped it.
int ExitStatusOf(const ScanOutcome& outcome, const Options& options, Console& console,
                 bool interrupted);

}  // namespace cli
