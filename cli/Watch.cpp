#include "cli/Watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include "cli/CamerasFile.h"
#include "cli/CamerasFileMerge.h"
#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "cli/PreRunChecks.h"
#include "cli/ProposeRun.h"
#include "cli/ServiceNotifier.h"
#include "cli/Signals.h"
#include "cli/WatchKeeper.h"
#include "cli/WatchStateFile.h"
#include "cli/WatchStatus.h"
#include "core/Arrivals.h"
#include "core/KeptSamples.h"
#include "core/Proposals.h"
#include "core/WatchSenses.h"
#include "platform/Folder.h"
#include "platform/FolderChanges.h"

namespace cli {

namespace {

// The cameras of `options`' file read again, into `options` when they can
// be sorted by: the samples are there and the report, if any, keeps its
// columns. False, with the old cameras kept, when not; said either way.
bool ReadCamerasAgain(Options* options, Console& console, WatchStatus& status) {
    const auto refuse = [&](const std::string& why) {
        console.Error("the cameras are not read again: " + why +
                      "; the watch goes on with the "
                      "cameras it had");
        status.Failed("cameras not read again: " + why);
        return false;
    };
    if (options->camerasFile.empty()) {
        return refuse("they were given on the command line, not in a file");
    }
    CamerasFile file;
    Options changed = *options;
    std::string error;
    if (!ReadCamerasFile(options->camerasFile, &file, &error) ||
        !ApplyCamerasFile(file, &changed, &error)) {
        return refuse(TerminalName(error));
    }
    // A stop while the samples are opened ends the watch: they were not
    // found wanting, and nothing is said of them.
    const int checked = CheckSamples(changed, console);
    if (checked == kInterrupted) return false;
    if (checked != kFinished) return refuse("a sample cannot be used");
    if (!options->reportPath.empty() && CameraLabels(changed) != CameraLabels(*options)) {
        return refuse("the report " + TerminalName(options->reportPath) +
                      " has a column for each camera as it was: stop the watch, move the report"
                      " away and start it again");
    }
    if (const std::string problem = ProposalsFolderInACamera(changed); !problem.empty()) {
        return refuse("the proposals folder " + TerminalName(ProposalsFolderOf(changed)) + ": " +
                      problem);
    }
    *options = changed;
    console.Line("the cameras are read again: " + std::to_string(options->samples.size()) +
                 " camera" + (options->samples.size() == 1 ? "" : "s"));
    return true;
}

// `seconds` as a person writes them: 300, 0.5.
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// What `scan` did, added to `sum`: the figures of a watch over its reloads.
void AddUp(const ScanOutcome& scan, ScanOutcome* sum) {
    core::ScanSummary& total = sum->result.summary;
    const core::ScanSummary& more = scan.result.summary;
    if (total.unmoved == 0) total.firstFailure = more.firstFailure;
    if (total.linksNotRepointed == 0) total.firstLinkError = more.firstLinkError;
    total.processed += more.processed;
    total.moved += more.moved;
    total.seconds += more.seconds;
    total.unmoved += more.unmoved;
    total.linksNotRepointed += more.linksNotRepointed;
    sum->matches += scan.matches;
    sum->unmoved += scan.unmoved;
    // A row of the report lost before a reload is lost all the same.
    sum->reportOk = sum->reportOk && scan.reportOk;
    sum->linksNotRepointed += scan.linksNotRepointed;
}

// The state as it is now written, when it can be; a warning when not.
void SaveState(WatchKeeper& keeper, WatchStateFile& file, Console& console) {
    std::string warning;
    if (!file.Save(keeper.Memory(), &warning) && !warning.empty()) console.Warning(warning);
}

// What the cameras left, proposed: the groups not proposed already and the
// cameras whose drift is due written into the proposals folder, said in the
// journal and kept in the status line. A proposals folder that cannot be
// written is said, and the watch goes on sorting; what was not written is
// proposed again the next time.
void MakeProposals(const Options& options, Console& console, WatchStatus& status,
                   const ScanPlan& plan, WatchKeeper& keeper, WatchStateFile& file) {
    const platform::Folder& scanFolder = plan.folders->Scan().folder();
    const platform::Folder& resultFolder = plan.folders->Result().folder();
    keeper.ForgetGone(scanFolder);
    const LeftoverCollector& collector = keeper.Collector();
    const std::int64_t now = ::time(nullptr);
    const std::vector<core::Proposal> fresh = keeper.NotYetProposed(
        core::Propose(*options.rule, collector.Leftovers(), collector.Cameras().size(),
                      keeper.LastMatches(resultFolder)));
    const std::vector<core::Proposal> drifts = keeper.Drifts(options.rule->Threshold(), now);
    const std::string path = ProposalsFolderOf(options);
    std::vector<std::string> written;
    std::vector<core::Proposal> made;
    std::vector<std::string> passed;  // drifts whose match is no longer there
    bool cut = false;  // by a stop: those written wait, the rest are proposed the next time
    std::string error = ProposalsFolderProblem(options);
    if (!error.empty())
        error = "will not write proposals into " + TerminalName(path) + ": " + error;
    bool ok = error.empty();
    if (ok && !fresh.empty()) {
        ok = WriteProposals(path, scanFolder, *options.rule, fresh, collector.Leftovers(),
                            collector.Cameras(), Interrupted, &written, &cut, &error);
        // Those written whole wait, in order; a stop or a failure may have
        // come between two, and those not written are proposed the next time.
        made.assign(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(written.size()));
    }
    if (ok && !cut && !drifts.empty()) {
        ok = WriteDriftProposals(path, resultFolder, *options.rule, drifts, collector.Cameras(),
                                 Interrupted, &written, &made, &passed, &cut, &error);
    }
    for (const std::string& line : passed) console.Line(line);
    keeper.Proposed(now, made);
    if (fresh.empty() && drifts.empty()) {
        console.Line("no new proposals: " + std::to_string(collector.Leftovers().size()) +
                     " recording" + (collector.Leftovers().size() == 1 ? "" : "s") +
                     " with a picture matched no camera, no group of " +
                     std::to_string(core::kFewestForProposal) +
                     " or more alike is new since it was proposed, and no camera's drift is due");
    } else if (!ok) {
        console.Error(error + "; the watch goes on sorting");
        status.Failed("proposals not written: " + error);
    } else if (!written.empty()) {
        const std::string wait = std::to_string(written.size()) + " proposal" +
                                 (written.size() == 1 ? "" : "s") + " wait" +
                                 (written.size() == 1 ? "s" : "") + " in " + TerminalName(path);
        std::string line = wait + ":";
        for (std::size_t i = 0; i < written.size(); ++i) line += (i > 0 ? "; " : " ") + written[i];
        console.Line(line);
        status.ProposalsWait(wait);
    }
    SaveState(keeper, file, console);
}

}  // namespace

int RunWatch(Options options, Console& console, ScanPlan plan) {
    // Proposals written among a camera's recordings would be sorted with
    // them, and its folder's recordings taken for proposals' files.
    if (const std::string problem = ProposalsFolderInACamera(options); !problem.empty()) {
        console.Error("will not write proposals into " + TerminalName(ProposalsFolderOf(options)) +
                      ": " + problem);
        return kUsage;
    }
    ServiceNotifier notifier;
    WatchStatus status(console, notifier);
    platform::FolderChanges changes(options.scanFolder);
    core::SystemSenses senses(changes);
    if (!changes.Watching()) {
        console.Warning("the system does not tell what arrives in " +
                        TerminalName(options.scanFolder) + " (" + std::strerror(changes.Error()) +
                        "): new recordings are found by listing it every " +
                        SecondsText(options.rescanSeconds) + " s");
    }
    // The folders were claimed by the checks and are held for the whole
    // watch, not for each scan it runs: no other scan slips in while the
    // cameras are read again.
    const platform::Folder& scanFolder = plan.folders->Scan().folder();
    std::atomic<std::int32_t> ending{0};
    EndsWait(&ending, changes.WakeDescriptor());
    CatchSignals(true);
    ScanOutcome earlier;  // what the scans before the last reload did
    // What the samples gave, for a sample removed or spoilt while the watch
    // runs: the scan after a reload reads every sample again.
    core::KeptSamples keptSamples;
    core::Arrivals::Times times;
    times.settleSeconds = options.settleSeconds;
    times.rescanSeconds = options.rescanSeconds;
    times.heartbeatSeconds = notifier.AliveEverySeconds();
    // What the watch keeps over its restarts, and its proposals. They are
    // made where the scan waits (Arrivals' idle call): the scan has then
    // settled everything it took, its workers are drained and no move is in
    // flight on any thread, and the leftovers' prints and pictures are at
    // hand without examining the folder again. A period's end wakes the
    // wait at the latest a minute late, SIGUSR1 at once.
    WatchKeeper keeper(status);
    WatchStateFile stateFile(*plan.folders);
    {
        core::WatchMemory memory;
        std::string warning;
        if (stateFile.Load(&memory, &warning)) {
            keeper.Restore(std::move(memory));
        } else if (!warning.empty()) {
            console.Warning(warning);
        }
    }
    const std::int64_t started = ::time(nullptr);
    std::int64_t savedAt = started;
    const auto maybePropose = [&] {
        // A reload asked ends this wait: proposals, asked or due, wait for
        // the cameras it reads, or they would propose what those match.
        if (ReloadAsked()) return;
        const std::int64_t now = ::time(nullptr);
        const auto every = static_cast<std::int64_t>(options.proposeEveryHours * 3600);
        // A time kept ahead of the clock (set back since, or a state from a
        // machine whose clock ran ahead) would put them off for years: the
        // period then runs from this watch's start.
        const std::int64_t kept = keeper.ProposedAt();
        const std::int64_t from = kept > 0 && kept <= now ? kept : started;
        const bool due = every > 0 && now >= from + every;
        if (TakeProposalsAsk() || due) {
            MakeProposals(options, console, status, plan, keeper, stateFile);
            savedAt = now;
        } else if (keeper.Changed() && now - savedAt >= 300) {
            // While recordings come, at most every five minutes: a crash
            // loses no more of what was kept.
            SaveState(keeper, stateFile, console);
            savedAt = now;
        }
    };
    if (options.proposeEveryHours > 0) {
        times.heartbeatSeconds =
            times.heartbeatSeconds > 0 ? std::min(times.heartbeatSeconds, 60.0) : 60.0;
    }
    for (;;) {
        ending.store(0);
        // A reload asked while no scan ran ends the next wait at once.
        if (ReloadAsked()) ending.store(1);
        core::Arrivals arrivals(scanFolder, times, ending, senses, [&](int waiting) {
            status.Idle(waiting);
            maybePropose();
        });
        keeper.StartScan(*options.rule);
        ScanFeed feed;
        feed.entries = &arrivals;
        feed.follower = &keeper;
        feed.keptSamples = &keptSamples;
        feed.keepsPictures = true;
        ScanOutcome outcome = RunOnce(
            options, console, plan,
            [](std::atomic<std::int32_t>* running) {
                StopsScan(running);
                // A stop that came between two scans ends this one.
                if (running != nullptr && Interrupted()) running->store(0);
            },
            feed);
        if (arrivals.FolderGone() && !Interrupted()) {
            SaveState(keeper, stateFile, console);
            notifier.Stopping();
            EndsWait(nullptr, -1);
            console.Error("the scan folder " + TerminalName(options.scanFolder) +
                          " was removed, moved away or unmounted: the watch ends; start it again"
                          " once the folder is back");
            return kScanFolderUnreadable;
        }
        if (Interrupted() || outcome.status != kFinished ||
            outcome.result.end != core::ScanEnd::Finished || !TakeReload()) {
            SaveState(keeper, stateFile, console);
            notifier.Stopping();
            EndsWait(nullptr, -1);
            // What the summary counts is what the watch took, since it began
            // (over every reload), not what lay in the folder then.
            AddUp(earlier, &outcome);
            outcome.result.summary.total = outcome.result.summary.processed;
            const int exit = ExitStatusOf(outcome, options, console, Interrupted());
            // A stop is how a watch ends: nothing lost is no failure.
            return exit == kInterrupted ? kFinished : exit;
        }
        AddUp(outcome, &earlier);
        notifier.Reloading();
        // Proposals made for the cameras as they were are the
        // administrator's to take or leave: they no longer wait.
        if (ReadCamerasAgain(&options, console, status)) status.ProposalsWait("");
        notifier.Ready();
    }
}

}  // namespace cli
