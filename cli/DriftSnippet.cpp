/*
 * Builds a drift snippet as nine lines, each prefixed with "# ". The lines give the camera's
 * escaped name, its recent and earliest median nearness against the threshold, the copied match
 * with its distance and its ratio to other cameras. The last line is an also line that holds the
 * copy's path as a TOML string.
 */
#include "cli/DriftSnippet.h"

#include <cmath>
#include <cstdio>

#include "cli/Console.h"
#include "cli/ProposalFolder.h"
#include "core/Drift.h"

namespace cli {

namespace {

// Formats one number into a 32-byte buffer; snprintf truncates the text rather than write past the
// buffer.
std::string Number(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string DriftSnippet(const core::Proposal& proposal, const std::string& camera,
                         double threshold, const std::string& copyPath) {
    // The name is the administrator's text: escaped, so that no newline in
    // it ends a comment line and starts a key of its own.
    const std::string name = TerminalName(camera);
    // A non-finite toOthers, such as infinity or NaN, means no other camera gave a distance, so
    // the sentence says that instead of printing a number.
    const std::string others = std::isfinite(proposal.toOthers)
                                   ? "and " + Number("%.2f", proposal.toOthers) +
                                         " times the threshold from every other camera"
                                   : "and no other camera gave it a distance";
    const std::string lines[] = {
        "The camera " + name + " drifts towards its threshold: on its last " +
            std::to_string(core::kRecentDays) + " days with matches",
        "they came at a median " + Number("%.2f", proposal.recentNearness) +
            " of its threshold, against " + Number("%.2f", proposal.earliestNearness) +
            " in its earliest days (a match is below " + Number("%.4f", threshold) + ").",
        "A recent match of it, " + TerminalName(proposal.matchName) + ", at " +
            Number("%.4f", proposal.distance) + ",",
        others + ", is copied here as a further picture.",
        "If the sheet shows " + name + "'s own view, put the line below, without its",
        "\"# \", into the [[camera]] table of " + name + " (or add the path to its also list).",
        "It stays a comment here: pasted at the end of the file, a line would join",
        "whichever camera's table is last, and file this camera's recordings into it.",
        "also = [" + TomlString(copyPath) + "]",
    };
    std::string text;
    // Every line, the also line included, gets "# ", so the snippet pasted unchanged alters no
    // table until the prefix is removed.
    for (const std::string& line : lines) text += "# " + line + "\n";
    return text;
}

}  // namespace cli
