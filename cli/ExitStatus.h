// What kestrelsort-cli's exit status tells a script.
#pragma once

namespace cli {

enum ExitStatus {
    kFinished = 0,  // the scan ran to its end, a watch was stopped (or --help, --version)
    kUsage = 2,     // the command line makes no command
    kSampleWithoutFrame = 3,
    kScanFolderUnreadable = 4,
    kResultFolderUnusable = 5,  // cannot be created or written to
    kPlayerMissing = 6,         // the player library cannot be loaded
    kReportUnwritable = 7,
    kMovesFailed = 8,     // matches stayed or links lead nowhere: each named on stderr
    kSheetsUnusable = 9,  // no sheet folder, no CJK font, or a sheet not written
    kFolderBusy = 10,     // another scan holds the scan or the result folder: nothing was done
    kProposalsUnwritable = 11,  // --propose could not write a proposal whole
    kInterrupted = 130,         // a scan stopped by a signal; nothing was lost
};

// What each status means, as --help (and so the manual page) says it: one
// place for the numbers and their words. Lines as printed, without indent.
struct ExitStatusMeaning {
    ExitStatus status;
    const char* meaning;
};

inline constexpr ExitStatusMeaning kExitStatusMeanings[] = {
    {kFinished,
     "the scan ran to its end; with --watch, the watch was stopped by\n"
     "SIGTERM or Ctrl-C (SIGHUP does not stop it: it reads --cameras\n"
     "again)"},
    {kUsage,
     "the command line is wrong, or --report names something that is not\n"
     "an earlier report (nothing is created then)"},
    {kSampleWithoutFrame, "a sample gives no picture"},
    {kScanFolderUnreadable, "the scan folder is missing or cannot be read"},
    {kResultFolderUnusable,
     "the result folder cannot be created or written to (or, with\n"
     "--discover, read)"},
    {kPlayerMissing, "the player library cannot be loaded"},
    {kReportUnwritable, "the report cannot be written"},
    {kMovesFailed,
     "the scan ran to its end, but recordings that match a sample could\n"
     "not be moved, or links could not follow them (each is named on\n"
     "standard error)"},
    {kSheetsUnusable,
     "the contact sheets cannot be made (no folder, no font with Chinese\n"
     "characters, a sheet that cannot be written)"},
    {kFolderBusy,
     "another scan (of this program or the window) is using the scan\n"
     "folder or the result folder; nothing was done"},
    {kProposalsUnwritable,
     "with --propose, a proposal could not be written whole (the scan\n"
     "moved nothing); 0 with or without proposals otherwise"},
    {kInterrupted, "stopped by Ctrl-C (or SIGTERM, SIGHUP); never with --watch"},
};

}  // namespace cli
