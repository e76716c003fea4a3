// kestrelsort-cli --propose: the scan folder examined as a dry run examines
// it (nothing moved, no cameras file touched), and what the cameras left
// there turned into proposals (core/Proposals.h), each written into a
// folder of its own in the proposals folder (cli/ProposalFolder.h): a
// contact sheet of its recordings beside the camera's pictures, with their
// distances, a TOML snippet to paste into the cameras file and a copy of
// the recording it proposes as a sample. The console says how many wait,
// and where. A watch that proposes by itself is to reuse the same steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "cli/Console.h"
#include "cli/OneScan.h"
#include "cli/Options.h"

namespace cli {

// The proposals folder `options` name, or the default one: "proposals" in
// the result folder.
std::string ProposalsFolderOf(const Options& options);

// Runs it; the exit status. `running` is as RunOnce takes it.
int RunProposals(const Options& options, Console& console, const ScanPlan& plan,
                 const std::function<void(std::atomic<std::int32_t>*)>& running,
                 const std::function<bool()>& interrupted);

}  // namespace cli
