// The settings of one run of kestrelsort-cli, as its command line and a
// cameras file give them, and how they are named in messages. This is the
// bottom of the command line's options: the cameras file (CamerasFile.h)
// checks its values by these bounds, and the option table and its parser
// (OptionTable.h, OptionParser.h) fill them in. Only where an Options is
// made must the rules be linked (its rule is the recommended one): the
// functions below name rules without them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/rules/RuleRegistry.h"

namespace cli {

inline constexpr int kMostJobs = 256;
inline constexpr double kDefaultSettleSeconds = 10;
inline constexpr double kDefaultRescanSeconds = 300;
inline constexpr double kMostSeconds = 86400;
inline constexpr double kLeastSettleSeconds = 0;
inline constexpr double kLeastRescanSeconds = 0.1;
// How often a watch proposes by itself, in hours (0: only when asked).
inline constexpr double kDefaultProposeEveryHours = 24;
inline constexpr double kMostProposeEveryHours = 8760;

struct Options {
    // The cameras of --cameras first, then those of --sample in the order
    // given: 样本-1, 样本-2, …
    std::vector<std::string> samples;
    // For each sample, the further pictures of its camera (--also).
    std::vector<std::vector<std::string>> morePictures;
    // For each sample, its camera's folder in the result folder: a named
    // camera's, or "" for the next 样本-N.
    std::vector<std::string> cameraFolders;
    std::string camerasFile;  // --cameras; empty: none
    const core::MatchingRule* rule = &core::RecommendedRule();
    std::string scanFolder;
    std::string resultFolder;
    std::string reportPath;   // empty: no report
    std::string sheetFolder;  // --contact-sheet; empty: none
    int jobs = 0;             // workers examining entries at once; 0: one for each online core
    // Keep watching the scan folder after the first scan, sorting each new
    // recording once it is complete.
    bool watch = false;
    // How long a recording's size and time must stay the same, and the time
    // between two listings of the whole folder, in seconds (--watch only).
    double settleSeconds = kDefaultSettleSeconds;
    double rescanSeconds = kDefaultRescanSeconds;
    // How often a watch proposes what its cameras left, in hours; 0: only
    // when asked (SIGUSR1).
    double proposeEveryHours = kDefaultProposeEveryHours;
    bool dryRun = false;
    bool discover = false;  // cameras found without samples
    // What the cameras left in the scan folder turned into proposals (a
    // dry run otherwise), written into proposalsFolder (empty: the default),
    // where a watch writes its own too.
    bool propose = false;
    std::string proposalsFolder;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// How the sample at `position` of `options` is called in messages:
// "sample N" (N counting only the cameras of --sample, as 样本-N does), or
// "the sample of FOLDER" for a named camera.
std::string SampleName(const Options& options, std::size_t position);

// Why `seconds` (written as `written`) is no time for `name`, which takes
// seconds from `least` to a day; "" when it is one.
std::string SecondsProblem(const std::string& name, double seconds, double least,
                           const std::string& written);

// Why `hours` (written as `written`) is no interval for `name`, which takes
// hours from 0 to a year; "" when it is one.
std::string HoursProblem(const std::string& name, double hours, const std::string& written);

// The rules' names as a list: "a, b or c".
std::string RuleNameList();

}  // namespace cli
