// kestrelsort-cli --propose: the scan folder examined as a dry run examines
// it (nothing moved, no cameras file touched), and what the cameras left
// there turned into proposals (core/Proposals.h), each written into a
// folder of its own in the proposals folder (cli/ProposalFolder.h): a
// contact sheet of its recordings beside the camera's pictures, with their
// distances, a TOML snippet to paste into the cameras file and a copy of
// the recording it proposes as a sample. The console says how many wait,
// and where. A watch that proposes by itself writes its proposals with the
// same steps (WriteProposals).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/LeftoverCollector.h"
#include "cli/OneScan.h"
#include "cli/Options.h"
#include "core/Proposals.h"
#include "platform/Folder.h"

namespace cli {

// The proposals folder `options` name, or the default one: "proposals" in
// the result folder.
std::string ProposalsFolderOf(const Options& options);

// Why the proposals folder of `options` can never be one: it is, or lies
// in, the folder a camera's recordings are filed in (a camera named
// "proposals" and the default folder, say); "" when it is not.
std::string ProposalsFolderInACamera(const Options& options);

// Why no proposals can be written into the proposals folder of `options`,
// as far as can be told before a scan (it is no folder, the scan folder
// itself, or a camera's folder); "" when none.
std::string ProposalsFolderProblem(const Options& options);

// Writes each of `proposals` (of `leftovers`, which lie in `scanFolder`,
// against `cameras` under `rule`) into a proposal-N folder of its own in the
// proposals folder at `path`, made when missing; `written` gets a line for
// each. False, with `error` a sentence that says why, when one could not be
// written whole (those before it stay). Once `stop` says so, no further
// proposal starts (nor the folder): true, with `cut` set.
bool WriteProposals(const std::string& path, const platform::Folder& scanFolder,
                    const core::MatchingRule& rule, const std::vector<core::Proposal>& proposals,
                    const std::vector<core::Leftover>& leftovers,
                    const std::vector<LeftoverCollector::CameraShown>& cameras,
                    const std::function<bool()>& stop, std::vector<std::string>* written, bool* cut,
                    std::string* error);

// Writes each of `drifts`, the drift proposals (core/Drift.h) of `cameras`
// under `rule`, as WriteProposals writes a group, into a proposal-N of its
// own: a copy of the match, read from the camera's folder in `result` (the
// result folder held) never through a link and only as a regular file; a
// sheet of the camera's pictures with the match named and its distance; and
// its snippet (cli/DriftSnippet.h), last. A match no longer there so makes no
// proposal: `passed` gets a line that says so. `made` gets each proposal
// written and `written` a line for each; false, with `error` set, as
// WriteProposals; a stop as WriteProposals.
bool WriteDriftProposals(const std::string& path, const platform::Folder& result,
                         const core::MatchingRule& rule, const std::vector<core::Proposal>& drifts,
                         const std::vector<LeftoverCollector::CameraShown>& cameras,
                         const std::function<bool()>& stop, std::vector<std::string>* written,
                         std::vector<core::Proposal>* made, std::vector<std::string>* passed,
                         bool* cut, std::string* error);

// Runs it; the exit status. `running` is as RunOnce takes it.
int RunProposals(const Options& options, Console& console, const ScanPlan& plan,
                 const std::function<void(std::atomic<std::int32_t>*)>& running,
                 const std::function<bool()>& interrupted);

}  // namespace cli
