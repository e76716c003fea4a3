/*
 * Helpers for messages about the settings: range checks that return an error text or "", the rule
 * names as a list, and the name a sample goes by.
 */
#include "cli/Options.h"

#include <cstdio>

#include "core/rules/RuleNames.h"

namespace cli {

std::string SecondsProblem(const std::string& name, double seconds, double least,
                           const std::string& written) {
    // A NaN passed for unparsed text fails both comparisons, so it gets the message too.
    if (seconds >= least && seconds <= kMostSeconds) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%s takes seconds from %g to %g, not ", name.c_str(), least,
                  kMostSeconds);
    return text + written;
}

std::string HoursProblem(const std::string& name, double hours, const std::string& written) {
    if (hours >= 0 && hours <= kMostProposeEveryHours) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%s takes hours from 0 to %g, not ", name.c_str(),
                  kMostProposeEveryHours);
    return text + written;
}

std::string RuleNameList() {
    const std::vector<std::string>& rules = core::RuleNames();
    std::string names;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // ", " goes between names and " or " before the last: a, b, c give "a, b or c", and one
        // name stands alone.
        if (i > 0) names += i + 1 == rules.size() ? " or " : ", ";
        names += rules[i];
    }
    return names;
}

std::string SampleName(const Options& options, std::size_t position) {
    if (position < options.cameraFolders.size() && !options.cameraFolders[position].empty()) {
        return "the sample of " + options.cameraFolders[position];
    }
    std::size_t number = 0;
    // Counts the unnamed samples up to position: with the first sample named and the next two not,
    // position 2 gives "sample 2".
    for (std::size_t i = 0; i <= position && i < options.samples.size(); ++i) {
        if (i >= options.cameraFolders.size() || options.cameraFolders[i].empty()) ++number;
    }
    return "sample " + std::to_string(number);
}

}  // namespace cli
