// kestrelsort-cli: the scan of the kestrelSort window, from a command line
// and without a display.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "cli/OneScan.h"
#include "cli/OptionParser.h"
#include "cli/Options.h"
#include "cli/ProposeRun.h"
#include "cli/Signals.h"
#include "cli/Usage.h"
#include "cli/Watch.h"
#include "platform/Memory.h"
#include "res/Product.h"

namespace {

using cli::Console;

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

    if (options.watch) cli::CatchReloads();
    Console console(options.quiet, ::isatty(STDERR_FILENO) != 0);
    platform::SetApplicationName(res::product::kName);
    if (!capture::LoadPlayerLibrary(&error)) {
        console.Error("cannot load the player library librecplay.so: " + error);
        return cli::kPlayerMissing;
    }
    cli::ScanPlan plan;
    if (const int status = cli::CheckBeforeScan(options, console, &plan);
        status != cli::kFinished) {
        return status;
    }
    if (options.watch) return cli::RunWatch(options, console, plan);
    const auto running = [](std::atomic<std::int32_t>* flag) {
        cli::StopsScan(flag);
        if (flag != nullptr) cli::CatchSignals(false);
    };
    if (options.propose) {
        return cli::RunProposals(options, console, plan, running,
                                 [] { return cli::Interrupted(); });
    }
    const cli::ScanOutcome outcome = cli::RunOnce(options, console, plan, running);
    return cli::ExitStatusOf(outcome, options, console, cli::Interrupted());
}
