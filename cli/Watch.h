// kestrelsort-cli --watch: the scan of a folder that goes on. A first scan
// of what lies there, then each recording that arrives, once it is
// complete, examined and sorted by the same engine and rules; until a stop,
// with the cameras read again on SIGHUP. Under a service manager it says
// when it is ready, how it goes and that it is alive. What the cameras leave
// it proposes (as --propose does) once a period and on SIGUSR1, keeping what
// it needs for that over its restarts in its state file (cli/
// WatchStateFile.h).
#pragma once

#include "cli/Console.h"
#include "cli/OneScan.h"
#include "cli/Options.h"

namespace cli {

// Watches until a stop signal or an error that ends it, and gives the exit
// status: kFinished after a stop with nothing lost.
int RunWatch(Options options, Console& console, ScanPlan plan);

}  // namespace cli
