// kestrelsort-cli: the scan of the kestrelSort window, from a command line
// and without a display.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ScanTexts.h"
#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "cli/Console.h"
#include "cli/ConsoleScan.h"
#include "cli/ContactSheets.h"
#include "cli/EntryReport.h"
#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "cli/PreRunChecks.h"
#include "cli/ReportFile.h"
#include "cli/StandingCameras.h"
#include "core/SampleSet.h"
#include "core/ScanContext.h"
#include "core/ScanRunner.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "res/Product.h"

namespace {

using cli::Console;

static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "the scan's running flag is cleared from a signal handler");

std::atomic<std::int32_t>* scanRunning = nullptr;
volatile sig_atomic_t interrupted = 0;

// Ctrl-C, SIGTERM and SIGHUP (the terminal or the ssh session is gone): no
// move starts after it, as after 停止扫描 in the window; a move under way
// ends or rolls back. A second signal does the same again, nothing more.
void OnStopSignal(int) {
    interrupted = 1;
    if (scanRunning != nullptr) scanRunning->store(0);
    capture::StopOpens();  // and the decodes under way give up at once
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

std::string ErrnoText() { return std::strerror(errno); }

std::string ProgramName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "kestrelsort-cli";
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Output into a pipe whose reader has gone (`| head`) must not kill the
    // program in the middle of a move: the write fails, the scan goes on.
    ::signal(SIGPIPE, SIG_IGN);
    platform::KeepFreedMemoryForReuse();
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    cli::Options options;
    std::string error;
    if (!cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        // The message holds what the user typed: said back, it is one line
        // and acts on nothing.
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(),
                     cli::TerminalName(error).c_str(), program.c_str());
        return cli::kUsage;
    }
    if (options.help) {
        std::fputs(cli::UsageText(program).c_str(), stdout);
        return cli::kFinished;
    }
    if (options.version) {
        std::printf("%s %s\n", program.c_str(), res::product::kVersion);
        return cli::kFinished;
    }

    Console console(options.quiet, ::isatty(STDERR_FILENO) != 0);
    platform::SetApplicationName(res::product::kName);
    if (!capture::LoadPlayerLibrary(&error)) {
        console.Error("cannot load the player library librecplay.so: " + error);
        return cli::kPlayerMissing;
    }
    // Everything that can be checked is, before anything is created.
    std::string font;
    cli::StandingCameras standing;
    const std::function<int()> checks[] = {
        [&] { return cli::CheckScanFolder(options, console); },
        [&] { return cli::CheckFoldersFree(options, console); },
        [&] { return cli::CheckSamples(options, console); },
        [&] { return cli::CheckReport(options, console); },
        [&] { return cli::CheckContactSheets(options, console, &font); },
        [&] { return cli::CheckResultFolder(options, console); },
        [&] {
            if (!options.discover ||
                cli::FindStandingCameras(options.resultFolder, *options.rule, &standing, &error)) {
                return cli::kFinished;
            }
            console.Error(error);
            return cli::kResultFolderUnusable;
        },
        [&] { return cli::MakeSheetFolder(options, console); },
    };
    for (const auto& check : checks) {
        if (const int status = check(); status != cli::kFinished) return status;
    }
    std::unique_ptr<cli::ReportFile> reportFile;
    std::FILE* report = nullptr;
    if (!options.reportPath.empty()) {
        reportFile = std::make_unique<cli::ReportFile>(options.reportPath);
        report = reportFile->File();
        if (report == nullptr) {
            console.Error("cannot write the report " + cli::TerminalName(options.reportPath) +
                          ": " + ErrnoText());
            return cli::kReportUnwritable;
        }
    }

    core::LabelVector labels;
    core::ScanContext context(labels);
    context.scanFolder = options.scanFolder;
    context.resultFolder = options.resultFolder;
    for (std::size_t i = 0; i < options.samples.size(); ++i) {
        context.samples.AddSample(options.samples[i]);
        for (const std::string& more : options.morePictures[i]) context.samples.AddPicture(more);
    }
    // A discovery into a result folder sorted before goes on from it: its
    // cameras after the given samples (whose numbers the user gave them),
    // and a camera found now takes a number no 样本-N there has.
    const auto given = static_cast<std::int32_t>(options.samples.size());
    for (const cli::StandingCamera& camera : standing.cameras) {
        if (camera.number <= given) continue;
        context.samples.TakeNumbersUpTo(camera.number - 1);
        const std::string& path = camera.representative;
        context.samples.AddSample(path);
        console.Line(context.samples.Label(context.samples.Count() - 1) + ": " +
                     cli::TerminalName(path.substr(path.find_last_of('/') + 1)) +
                     " (sorted before)");
    }
    // Such a folder keeps its number and what it holds; the scan goes on
    // without its camera.
    for (const std::int32_t number : standing.flatOnly) {
        if (number <= given) continue;
        console.Line(core::SampleLabel(number) +
                     ": its recordings give only flat pictures (black, grey): no camera to match"
                     " by, nothing joins it");
    }
    context.samples.TakeNumbersUpTo(standing.highest);
    std::vector<std::string> labelTexts;
    for (int i = 0; i < context.samples.Count(); ++i) {
        labelTexts.push_back(context.samples.Label(i));
    }
    cli::EntryReport entries(labelTexts, options.dryRun, options.dryRun && !options.quiet, &console,
                             report, options.discover);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const int workers = options.jobs > 0 ? options.jobs : static_cast<int>(cores > 0 ? cores : 1);
    std::unique_ptr<cli::ContactSheets> sheets;
    if (!options.sheetFolder.empty()) {
        sheets = std::make_unique<cli::ContactSheets>(options.sheetFolder, font);
        if (!sheets->Ready()) {
            console.Error("cannot read the font " + font);
            return cli::kSheetsUnusable;
        }
    }
    cli::ConsoleScan scan(&console, &entries, options.dryRun, sheets.get());
    core::ScanOptions scanOptions;
    scanOptions.movesFiles = !options.dryRun;
    scanOptions.workers = workers;
    scanOptions.showsPictures = false;  // no preview: each picture is grabbed alone
    scanOptions.discoversSamples = options.discover;
    scanOptions.keepsPictures = sheets != nullptr;
    scanOptions.rule = options.rule;

    context.running = 1;
    scanRunning = &context.running;
    CatchStopSignals();
    const core::ScanResult result = core::RunScanOnThread(context, scanOptions, scan);
    scanRunning = nullptr;
    console.EndProgress(result.summary.processed);

    const bool sheetsOk = !sheets || sheets->Finish();
    // A report that lost a line is not placed: an earlier one stays whole.
    bool reportOk = entries.ReportWritten();
    std::string reportError;
    if (reportFile && reportOk && !reportFile->Commit()) {
        reportOk = false;
        reportError =
            errno == EEXIST ? "something else lies there now, and it is left alone" : ErrnoText();
    }
    switch (result.end) {
        case core::ScanEnd::ScanFolderUnreadable:
            console.Error("cannot read the scan folder " + cli::TerminalName(options.scanFolder));
            return cli::kScanFolderUnreadable;
        case core::ScanEnd::ResultFolderUnusable:
            console.Error("cannot create the result folder " +
                          cli::TerminalName(options.resultFolder));
            return cli::kResultFolderUnusable;
        case core::ScanEnd::ScanFolderBusy:
            console.Error(cli::BusyFolderMessage("scan folder", options.scanFolder));
            return cli::kFolderBusy;
        case core::ScanEnd::ResultFolderBusy:
            console.Error(cli::BusyFolderMessage("result folder", options.resultFolder));
            return cli::kFolderBusy;
        case core::ScanEnd::EndedAtSample:
            return cli::kSampleWithoutFrame;
        case core::ScanEnd::Finished:
            break;
    }
    if (interrupted) console.Line("stopped: no move started after the signal");
    console.Line(options.dryRun ? app::DryRunSummaryText(result.summary, entries.Matches())
                                : app::SummaryText(result.summary));
    if (options.discover) {
        console.Line("found " + std::to_string(entries.Found()) + " camera" +
                     (entries.Found() == 1 ? "" : "s") + " without a sample");
    }
    if (!reportOk) {
        console.Error("the report " + cli::TerminalName(options.reportPath) +
                      " could not be written whole" +
                      (reportError.empty() ? "" : ": " + reportError));
        return cli::kReportUnwritable;
    }
    if (!sheetsOk) {
        console.Error(sheets->Error());
        return cli::kSheetsUnusable;
    }
    if (interrupted) return cli::kInterrupted;
    const bool allFollowed = entries.Unmoved() == 0 && entries.LinksNotRepointed() == 0;
    return allFollowed ? cli::kFinished : cli::kMovesFailed;
}
