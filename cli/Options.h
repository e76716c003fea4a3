// The command line of kestrelsort-cli, and its usage text.
#pragma once

#include <string>
#include <vector>

#include "core/rules/RuleRegistry.h"

namespace cli {

inline constexpr int kMostJobs = 256;
inline constexpr double kDefaultSettleSeconds = 10;
inline constexpr double kDefaultRescanSeconds = 300;
inline constexpr double kMostSeconds = 86400;

struct Options {
    std::vector<std::string> samples;  // in the order given: 样本-1, 样本-2, …
    // For each sample, the further pictures of its camera (--also).
    std::vector<std::vector<std::string>> morePictures;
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
    bool dryRun = false;
    bool discover = false;  // cameras found without samples
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads `arguments` (without the program's name). False with `error` set
// when they do not make a command.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

// The manual-page-like text of --help.
std::string UsageText(const std::string& program);

}  // namespace cli
