// What kestrelsort-cli's exit status tells a script.
#pragma once

namespace cli {

enum ExitStatus {
    kFinished = 0,  // the scan ran to its end (or --help, --version)
    kUsage = 2,     // the command line makes no command
    kSampleWithoutFrame = 3,
    kScanFolderUnreadable = 4,
    kResultFolderUnusable = 5,  // cannot be created or written to
    kPlayerMissing = 6,         // the player library cannot be loaded
    kReportUnwritable = 7,
    kMovesFailed = 8,     // matches stayed or links lead nowhere: each named on stderr
    kSheetsUnusable = 9,  // no sheet folder, no CJK font, or a sheet not written
    kFolderBusy = 10,     // another scan holds the scan or the result folder: nothing was done
    kInterrupted = 130,   // stopped by Ctrl-C or SIGTERM; nothing was lost
};

}  // namespace cli
