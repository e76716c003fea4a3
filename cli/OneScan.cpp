/*
 * Runs one scan from the command line's options and turns what happened into an exit status.
 * CheckBeforeScan must come first: its checks fill the ScanPlan (font, folders, standing cameras)
 * that RunOnce reads. RunOnce builds the samples, opens the report, joins EntryReport and
 * ContactSheets under a ConsoleScan observer, runs core::RunScan on the calling thread and gathers
 * the counts into a ScanOutcome. ExitStatusOf then prints the summary and errors and picks the
 * status from that outcome.
 */
#include "cli/OneScan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cli/AppendedReport.h"
#include "cli/Console.h"
#include "cli/ConsoleScan.h"
#include "cli/ContactSheets.h"
#include "cli/EntryReport.h"
#include "cli/ExitStatus.h"
#include "cli/PreRunChecks.h"
#include "cli/ReportFile.h"
#include "core/SampleSet.h"
#include "core/Scan.h"
#include "core/ScanContext.h"
#include "core/ScanTexts.h"

namespace cli {

namespace {

// errno is read at the call, so this must follow straight after the call that failed.
std::string ErrnoText() { return std::strerror(errno); }

// The samples given (a named camera's labelled with its folder's name),
// then, for a discovery into a result folder sorted before, its cameras
// after them (whose numbers the user gave them); a camera found now takes a
// number no 样本-N there has.
void AddCameras(const Options& options, const StandingCameras& standing, Console* console,
                core::SampleSet* samples) {
    // A named camera's folder is never of the form 样本-N, so the counter
    // numbers the cameras of --sample alone.
    for (std::size_t i = 0; i < options.samples.size(); ++i) {
        // cameraFolders may be shorter than samples; a missing or empty folder name gives a sample
        // numbered by the counter instead of a named one.
        const std::string folder =
            i < options.cameraFolders.size() ? options.cameraFolders[i] : std::string();
        if (folder.empty()) {
            samples->AddSample(options.samples[i]);
        } else {
            samples->AddNamedSample(options.samples[i], folder);
        }
        // morePictures is indexed like samples and may also be shorter.
        if (i >= options.morePictures.size()) continue;
        for (const std::string& more : options.morePictures[i]) samples->AddPicture(more);
    }
    // A standing camera numbered at or below the count of given samples is skipped: those numbers
    // are already taken by them.
    const std::int32_t given = samples->SampleCounter();
    for (const StandingCamera& camera : standing.cameras) {
        if (camera.number <= given) continue;
        samples->TakeNumbersUpTo(camera.number - 1);
        const std::string& path = camera.representative;
        samples->AddSample(path);
        // Count() - 1 is the sample just added; a path without '/' gives npos + 1, which is 0, so
        // the whole path is shown.
        console->Line(samples->Label(samples->Count() - 1) + ": " +
                      TerminalName(path.substr(path.find_last_of('/') + 1)) + " (sorted before)");
    }
    // Such a folder keeps its number and what it holds; the scan goes on
    // without its camera.
    for (const std::int32_t number : standing.flatOnly) {
        if (number <= given) continue;
        console->Line(core::SampleLabel(number) +
                      ": its recordings give only flat pictures (black, grey): no camera to match"
                      " by, nothing joins it");
    }
    // Every number up to the highest found in the result folder is taken, flat-only folders
    // included, so a camera found during this scan gets a number none of them has.
    samples->TakeNumbersUpTo(standing.highest);
}

}  // namespace

// The checks run in this order and the first status other than kFinished is returned at once,
// leaving the later ones unrun; plan->font, plan->folders and plan->standing are filled on the
// way.
int CheckBeforeScan(const Options& options, Console& console, ScanPlan* plan) {
    std::string error;
    const std::function<int()> checks[] = {
        [&] { return CheckScanFolder(options, console); },
        [&] { return CheckFoldersFree(options, console); },
        [&] { return CheckSamples(options, console); },
        [&] { return CheckReport(options, console); },
        [&] { return CheckContactSheets(options, console, &plan->font); },
        [&] { return CheckResultFolder(options, console, plan->folders.get()); },
        // Again, for a report in the result folder just made.
        [&] { return CheckReport(options, console); },
        [&] {
            // Without --discover there is nothing to read; with it, failing to read the cameras
            // already sorted counts as an unusable result folder.
            if (!options.discover ||
                FindStandingCameras(options.resultFolder, *options.rule, &plan->standing, &error)) {
                return kFinished;
            }
            console.Error(error);
            return kResultFolderUnusable;
        },
        [&] { return MakeSheetFolder(options, console); },
    };
    for (const auto& check : checks) {
        if (const int status = check(); status != kFinished) return status;
    }
    return kFinished;
}

std::vector<std::string> CameraLabels(const Options& options) {
    core::LabelVector labels;
    core::SampleSet samples(labels);
    // The null console is never reached: the only loops that print run over an empty
    // StandingCameras.
    AddCameras(options, StandingCameras{}, nullptr, &samples);
    std::vector<std::string> texts;
    for (int i = 0; i < samples.Count(); ++i) texts.push_back(samples.Label(i));
    return texts;
}

// `running` gets the scan's running flag just before RunScan and null once it returns, so a
// pointer it keeps is only good in between.
ScanOutcome RunOnce(const Options& options, Console& console, const ScanPlan& plan,
                    const std::function<void(std::atomic<std::int32_t>*)>& running,
                    const ScanFeed& feed) {
    ScanOutcome outcome;
    core::LabelVector labels;
    core::ScanContext context(labels);
    context.scanFolder = options.scanFolder;
    context.resultFolder = options.resultFolder;
    AddCameras(options, plan.standing, &console, &context.samples);
    std::vector<std::string> labelTexts;
    for (int i = 0; i < context.samples.Count(); ++i) {
        labelTexts.push_back(context.samples.Label(i));
    }

    std::unique_ptr<ReportFile> reportFile;
    std::unique_ptr<AppendedReport> grownReport;
    std::FILE* report = nullptr;
    // A watch appends to its report, header included; otherwise ReportFile hands out a FILE.
    if (!options.reportPath.empty()) {
        std::string why;
        if (options.watch) {
            grownReport = std::make_unique<AppendedReport>(
                options.reportPath, EntryReport::Header(labelTexts, options.discover));
            why = grownReport->Error();
        } else {
            reportFile = std::make_unique<ReportFile>(options.reportPath);
            report = reportFile->File();
            why = ErrnoText();
        }
        // Only one of the two routes is taken, so a null FILE with no ready appended report means
        // the report cannot be written, and the function returns before anything is scanned.
        if (report == nullptr && !(grownReport && grownReport->Ready())) {
            console.Error("cannot write the report " + TerminalName(options.reportPath) + ": " +
                          why);
            outcome.status = kReportUnwritable;
            return outcome;
        }
    }
    EntryReport entries(labelTexts, options.dryRun, options.dryRun && !options.quiet, &console,
                        report, options.discover, grownReport.get());
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    // A positive --jobs wins; otherwise one worker per online processor, and 1 when sysconf gives
    // 0 or -1.
    const int workers = options.jobs > 0 ? options.jobs : static_cast<int>(cores > 0 ? cores : 1);
    std::unique_ptr<ContactSheets> sheets;
    if (!options.sheetFolder.empty()) {
        sheets = std::make_unique<ContactSheets>(options.sheetFolder, plan.font);
        if (!sheets->Ready()) {
            console.Error("cannot read the font " + plan.font);
            outcome.status = kSheetsUnusable;
            return outcome;
        }
    }
    ConsoleScan scan(&console, &entries, options.dryRun, sheets.get());
    scan.FollowedBy(feed.follower);
    core::ScanOptions scanOptions;
    scanOptions.movesFiles = !options.dryRun;
    scanOptions.workers = workers;
    scanOptions.showsPictures = false;  // no preview: each picture is grabbed alone
    scanOptions.discoversSamples = options.discover;
    // Pictures are kept only when the sheets or the feed's follower need them.
    scanOptions.keepsPictures = sheets != nullptr || feed.keepsPictures;
    scanOptions.rule = options.rule;
    scanOptions.entries = feed.entries;
    scanOptions.keptSamples = feed.keptSamples;
    scanOptions.folders = plan.folders.get();

    // The flag is set to 1 before `running` sees it.
    context.running = 1;
    running(&context.running);
    // Nothing is shown: the player notifies no window, so no thread need
    // serve one, and the scan runs on this one.
    outcome.result = core::RunScan(context, scanOptions, &core::AllocateFrameBuffer, scan);
    running(nullptr);
    console.EndProgress(outcome.result.summary.processed);

    outcome.sheetsOk = !sheets || sheets->Finish();
    if (!outcome.sheetsOk) outcome.sheetsError = sheets->Error();
    // A report that lost a line is not placed: an earlier one stays whole.
    outcome.reportOk = entries.ReportWritten();
    // The appended report is closed whatever happened; the ReportFile is committed only when every
    // row was written.
    if (grownReport) grownReport->Close();
    if (reportFile && outcome.reportOk && !reportFile->Commit()) {
        outcome.reportOk = false;
        outcome.reportError =
            errno == EEXIST ? "something else lies there now, and it is left alone" : ErrnoText();
    }
    outcome.matches = entries.Matches();
    outcome.found = entries.Found();
    outcome.unmoved = entries.Unmoved();
    outcome.linksNotRepointed = entries.LinksNotRepointed();
    return outcome;
}

// An earlier failure from RunOnce is returned as it is; otherwise a scan end other than Finished
// picks the status. After the summary, a report failure outranks the sheets, which outrank an
// interruption, which outranks failed moves: interrupted with one unmoved match gives 130, not 8.
int ExitStatusOf(const ScanOutcome& outcome, const Options& options, Console& console,
                 bool interrupted) {
    if (outcome.status != kFinished) return outcome.status;
    switch (outcome.result.end) {
        case core::ScanEnd::ScanFolderUnreadable:
            console.Error("cannot read the scan folder " + TerminalName(options.scanFolder));
            return kScanFolderUnreadable;
        case core::ScanEnd::ResultFolderUnusable:
            console.Error("cannot create the result folder " + TerminalName(options.resultFolder));
            return kResultFolderUnusable;
        case core::ScanEnd::ScanFolderBusy:
            console.Error(BusyFolderMessage("scan folder", options.scanFolder));
            return kFolderBusy;
        case core::ScanEnd::ResultFolderBusy:
            console.Error(BusyFolderMessage("result folder", options.resultFolder));
            return kFolderBusy;
        case core::ScanEnd::EndedAtSample:
            return kSampleWithoutFrame;
        case core::ScanEnd::Finished:
            break;
    }
    if (interrupted) console.Line("stopped: no move started after the signal");
    console.Line(options.dryRun ? core::DryRunSummaryText(outcome.result.summary, outcome.matches)
                                : core::SummaryText(outcome.result.summary));
    if (options.discover) {
        // One camera reads "found 1 camera without a sample", any other count takes the plural.
        console.Line("found " + std::to_string(outcome.found) + " camera" +
                     (outcome.found == 1 ? "" : "s") + " without a sample");
    }
    if (!outcome.reportOk) {
        console.Error("the report " + TerminalName(options.reportPath) +
                      " could not be written whole" +
                      (outcome.reportError.empty() ? "" : ": " + outcome.reportError));
        return kReportUnwritable;
    }
    if (!outcome.sheetsOk) {
        console.Error(outcome.sheetsError);
        return kSheetsUnusable;
    }
    if (interrupted) return kInterrupted;
    return outcome.unmoved == 0 && outcome.linksNotRepointed == 0 ? kFinished : kMovesFailed;
}

}  // namespace cli
