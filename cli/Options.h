// The command line of kestrelsort-cli, and its usage text.
#pragma once

#include <string>
#include <vector>

#include "core/rules/RuleRegistry.h"

namespace cli {

inline constexpr int kMostJobs = 256;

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
