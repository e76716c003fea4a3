/*
 * Builds the single table of command-line options, one row each in --help's order. A row gives the
 * option's spelling, whether a value follows and under what placeholder, whether a repeat is
 * refused, flags for the parser's cross-checks and its help, with an apply function that writes
 * the value into Options. Some rows also carry fromFile, which copies the same setting from a
 * parsed cameras file when the option is not given. Others carry helpMade, which builds their help
 * from the rule registry or a longer layout instead of a fixed string. The table is a
 * namespace-scope constant, built at static initialization and afterwards only read through
 * OptionTable().
 */
#include "cli/OptionTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// Shared apply for options that take no value: the parser passes them an empty value, which is
// ignored, and setting a flag cannot fail, so it always returns true.
bool Flag(bool* flag) {
    *flag = true;
    return true;
}

// A time in seconds for `name`: a number from `least` to a day.
bool Seconds(const std::string& name, const std::string& value, double least, double* seconds,
             std::string* error) {
    char* end = nullptr;
    // The text counts as a number only when strtod consumed at least one character and stopped at
    // the end, so "5x" and "" do not.
    const double parsed = std::strtod(value.c_str(), &end);
    // A non-number is passed on as NaN, which fails both range comparisons in SecondsProblem, so
    // the error quotes what was written: --settle 5x gives "--settle takes seconds from 0 to
    // 86400, not 5x".
    const bool number = end != value.c_str() && *end == '\0';
    *error = SecondsProblem(name, number ? parsed : std::nan(""), least, value);
    // *error is always overwritten and is empty on success; the setting is written only after the
    // check, so a refused value leaves the earlier one in place.
    if (!error->empty()) return false;
    *seconds = parsed;
    return true;
}

// --cameras's help, with a file to copy in it.
std::vector<Block> CamerasHelp() {
    // Built on demand through the row's helpMade, as three blocks: a paragraph, the lines of a
    // cameras file as an Example block, and a paragraph on folder names and the settings the file
    // may give.
    return {
        Lines(Block::Kind::Paragraph,
              {"Named cameras, each with a folder of its own, from a TOML",
               "file; they come before those of --sample, which keep", "样本-1, 样本-2, …:"}),
        Lines(Block::Kind::Example,
              {"[[camera]]", "name = \"Front door\"", "sample = \"front-door.mp4\"",
               "also = [\"front-door-night.mp4\"]  # optional",
               "folder = \"front-door\"            # optional"}),
        Lines(Block::Kind::Paragraph,
              {"A camera's folder is its name with / and control",
               "characters made -, spaces and dots at either end left",
               "out, unless `folder` names it; no two cameras share one,",
               "and none is 样本-N. Relative paths are taken from the",
               "file's folder. Above the cameras, the file may set",
               "scan-folder, result-folder, rule, settle, rescan (in",
               "seconds), propose-every (in hours) and report, as --scan,",
               "--result, --match, --settle, --rescan, --propose-every and",
               "--report do; an option given wins;",
               "report-folder names the report's folder, which the service", "may then write in.",
               "A file with a mistake (an unknown key, a wrong type, a",
               "camera without name or sample) is refused with its line,", "and nothing starts."}),
    };
}

// --match's help: every rule there is, what it is for and its threshold.
std::vector<Block> RulesHelp() {
    // The default named here is the same rule Options starts with, so the help and a run without
    // --match agree without a second constant.
    const core::MatchingRule& recommended = core::RecommendedRule();
    std::vector<Block> help{
        Lines(Block::Kind::Paragraph,
              {std::string("How pictures are compared (default: ") + recommended.Name() + "):"})};
    Block rules;
    rules.kind = Block::Kind::Terms;
    rules.column = 9;
    std::string lookingPast;
    // Each registered rule becomes one term: its description split into lines, plus a line with
    // its threshold.
    for (const core::MatchingRule* rule : core::MatchingRules()) {
        std::vector<std::string> lines = LinesOf(rule->Description());
        char threshold[64];
        // %g drops trailing zeros, so a threshold of 0.25 reads "A match below 0.25."; 64 bytes
        // leave room for the sentence with any threshold in that form.
        std::snprintf(threshold, sizeof threshold, "A match below %g.", rule->Threshold());
        lines.push_back(threshold);
        rules.terms.push_back({rule->Name(), {Lines(Block::Kind::Paragraph, lines)}});
        if (rule->LooksPast()) {
            // Joins the names of rules that look past a flat first picture: rules a and b give
            // "Under a and b", and three give "Under a and b and c".
            lookingPast += lookingPast.empty() ? "Under " : " and ";
            lookingPast += rule->Name();
        }
    }
    help.push_back(rules);
    std::vector<std::string> after{"Whichever rule, the nearest sample within its",
                                   "threshold wins."};
    // The paragraph on looking past is added only when at least one rule does it; otherwise the
    // help ends after the nearest-sample sentence.
    if (!lookingPast.empty()) {
        after.insert(after.end(),
                     {lookingPast + ", a first picture that is flat",
                      "(black, grey, a lens cap) or like no camera's is",
                      "looked past: the first key picture two seconds in",
                      "(or the last) decides, past a flat one the key",
                      "pictures five and ten seconds in too (the report's",
                      "picture: later). A recording whose pictures are all",
                      "flat matches nothing (flat-picture) and never", "becomes a camera."});
    }
    help.push_back(Lines(Block::Kind::Paragraph, after));
    return help;
}

// Fields in order: name, short name, placeholder, once, flags, help and apply, then the optional
// fromFile and helpMade. Rows with kRepeats pass once as false, so a second occurrence is
// accepted. ParseOptions tracks once by each row's position in this vector.
const std::vector<OptionRow> kOptionTable = {
    {"--sample", nullptr, "FILE", false, kCameras | kRepeats,
     "A sample recording of one camera; give one per camera.",
     [](Options* o, const std::string& value, std::string*) {
         // The three vectors grow together, one entry per sample: --also appends to
         // morePictures.back(), and the empty folder marks a camera that takes the next numbered
         // folder.
         o->samples.push_back(value);
         o->morePictures.emplace_back();
         o->cameraFolders.emplace_back();
         return true;
     }},
    {"--also", nullptr, "FILE", false, kFollows | kRepeats,
     "Another picture of the camera of the --sample before it\n"
     "(its view at night, another preset); the camera keeps one\n"
     "folder, one 样本-N, and the nearest of its pictures\n"
     "decides.",
     [](Options* o, const std::string& value, std::string* error) {
         // When --also is applied, samples hold only --sample values, because ParseOptions merges
         // the cameras file after every argument. Without a sample before it there is no camera to
         // extend, and back() would have no element.
         if (o->samples.empty()) {
             *error = "--also " + value +
                      " needs a --sample before it: it adds a picture to that sample's camera";
             return false;
         }
         o->morePictures.back().push_back(value);
         return true;
     }},
    {"--cameras", nullptr, "FILE", true, kCameras | kGivesSettings, nullptr,
     [](Options* o, const std::string& value, std::string*) {
         // Only the path is kept here; ParseOptions reads the file and merges it after the whole
         // command line, using which rows were given.
         o->camerasFile = value;
         return true;
     },
     nullptr, CamerasHelp},
    {"--match", nullptr, "RULE", true, 0, nullptr,
     [](Options* o, const std::string& value, std::string* error) {
         // RuleNamed gives null for a name it does not know, which is how an unknown rule is told
         // apart; the error lists every registered name.
         o->rule = core::RuleNamed(value);
         if (o->rule != nullptr) return true;
         *error = "--match takes " + RuleNameList() + ", not " + value;
         return false;
     },
     [](const CamerasFile& file, Options* o) {
         // The file's rule is taken only when the file names one; this runs in place of a --match
         // not given on the command line.
         if (file.rule) o->rule = core::RuleNamed(*file.rule);
     },
     RulesHelp},
    {"--scan", nullptr, "FOLDER", true, kNeeded,
     "The folder where the recordings of several cameras lie.",
     [](Options* o, const std::string& value, std::string*) {
         // kNeeded: ParseOptions checks for a scan folder only after merging the cameras file, so
         // the file's scan-folder can stand in for --scan.
         o->scanFolder = value;
         return true;
     },
     [](const CamerasFile& file, Options* o) {
         if (file.scanFolder) o->scanFolder = *file.scanFolder;
     }},
    {"--result", nullptr, "FOLDER", true, kNeeded, "Where the cameras' folders are made.",
     [](Options* o, const std::string& value, std::string*) {
         // Like --scan, this may come from the file's result-folder instead, since the check for
         // it follows the merge.
         o->resultFolder = value;
         return true;
     },
     [](const CamerasFile& file, Options* o) {
         if (file.resultFolder) o->resultFolder = *file.resultFolder;
     }},
    {"--discover", nullptr, nullptr, false, kCameras | kNotWatching,
     "Find the cameras without samples: the entries are taken in\n"
     "the order of their names, and each recording that matches\n"
     "no sample so far (by the --match rule, the nearest sample\n"
     "deciding) becomes a new sample (the next 样本-N) and moves\n"
     "into its folder like any match; a flat picture (black,\n"
     "grey) never becomes a camera. Samples given with --sample\n"
     "come first. The listing and the report say\n"
     "which recording became which sample (new-sample).\n"
     "A result folder of earlier runs goes on: each 样本-N\n"
     "folder in it that holds recordings is a camera, and its\n"
     "sample is its first recording by name (byte order) that\n"
     "gives a picture that is not flat; a folder whose\n"
     "recordings give only flat pictures is said and no camera.\n"
     "Given samples keep 样本-1, 样本-2, …;\n"
     "new cameras take numbers above every 样本-N there.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->discover); }},
    {"--dry-run", nullptr, nullptr, false, kNotWatching,
     "Move nothing and create nothing; list every entry with its\n"
     "verdict, its distance to every sample, or why it gave no\n"
     "picture.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->dryRun); }},
    {"--propose", nullptr, nullptr, false, kNotWatching,
     "Propose what to change in the cameras: the scan folder is\n"
     "examined as --dry-run does (nothing moves, no cameras file\n"
     "is changed), the recordings that match no camera are\n"
     "grouped as --discover groups them, and each group of 3\n"
     "or more is proposed: as a new camera when it is far from\n"
     "every camera, as a further picture (also) of a camera when\n"
     "it lies just beyond that one camera's threshold (within\n"
     "1.06 times it). Each proposal is a folder proposal-N: a\n"
     "contact sheet, a copy of the recording most central to the\n"
     "group as its sample, and camera.toml to paste into the\n"
     "cameras file. Flat pictures and recorder screens give\n"
     "none.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->propose); }},
    {"--proposals", nullptr, "DIR", true, 0,
     "Where --propose and --watch write proposals (made when\n"
     "missing; default: proposals in the result folder);\n"
     "nothing there is replaced.",
     [](Options* o, const std::string& value, std::string*) {
         // The table accepts this on its own, but ParseOptions refuses it without --propose or
         // --watch.
         o->proposalsFolder = value;
         return true;
     }},
    {"--report", nullptr, "FILE", true, 0,
     "Also write that listing as CSV (UTF-8): entry, verdict,\n"
     "one distance column per sample (to the nearest of its\n"
     "pictures), reason (flat-picture: nothing to compare),\n"
     "picture (first, or later: a key picture two seconds\n"
     "or more in decided).\n"
     "It is written beside FILE and takes its name at the\n"
     "end; FILE may be an\n"
     "earlier report, never a sample, anything in the scan\n"
     "folder or any other file. It may lie in the result\n"
     "folder while that is still to be made (but for a dry\n"
     "run, which makes none).",
     [](Options* o, const std::string& value, std::string*) {
         // An empty path means no report, and an empty value cannot reach here: TakeValue refuses
         // it before apply runs.
         o->reportPath = value;
         return true;
     },
     [](const CamerasFile& file, Options* o) {
         if (file.report) o->reportPath = *file.report;
     }},
    {"--contact-sheet", nullptr, "DIR", true, kNotWatching,
     "Also draw contact sheets into DIR (made when missing): a\n"
     "PNG a sample (样本-1.png, …) with its pictures and a grid\n"
     "of every recording that went (or would go) to it,\n"
     "captioned with name and distance; 未匹配.png for those\n"
     "that matched none, with their nearest sample. A full sheet\n"
     "goes on in 样本-1-2.png, …. The pictures are the scan's\n"
     "own.",
     [](Options* o, const std::string& value, std::string*) {
         // kNotWatching: ParseOptions refuses a non-empty sheet folder together with --watch.
         o->sheetFolder = value;
         return true;
     }},
    {"--jobs", "-j", "N", true, 0,
     "Examine N recordings at once (default: one for each core).\n"
     "Moves, verdicts, the listing and the report are the same\n"
     "whatever N, and come in the folder's order.",
     [](Options* o, const std::string& value, std::string* error) {
         // -j also takes its value attached (-j4): Find recognizes the short name as a prefix, and
         // the parser passes "4" here.
         char* end = nullptr;
         const long jobs = std::strtol(value.c_str(), &end, 10);
         // The whole text must be a base-10 number from 1 to kMostJobs (256), so "0", "4x" and
         // "300" are refused. An out-of-range strtol result is clamped to LONG_MAX or LONG_MIN,
         // which this range also refuses, so the cast below cannot overflow.
         if (end == value.c_str() || *end != '\0' || jobs < 1 || jobs > kMostJobs) {
             *error = "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs);
             return false;
         }
         o->jobs = static_cast<int>(jobs);
         return true;
     }},
    {"--watch", nullptr, nullptr, false, kWatches,
     "After the first scan, keep watching the scan folder: each\n"
     "new recording is sorted once it is complete (no process\n"
     "holds it open for writing where the system can tell, and\n"
     "its size and time have not changed for --settle seconds),\n"
     "until SIGTERM or Ctrl-C (the status is then 0); SIGHUP\n"
     "reads --cameras again, SIGUSR1 makes proposals at once\n"
     "(see --propose-every). A recording that cannot be read or\n"
     "matches nothing stays and is looked at again only once it\n"
     "changes. The report grows by a row a recording, and goes\n"
     "on only in a report with this watch's columns. A second\n"
     "watch or scan of its folders is refused. Not with\n"
     "--dry-run, --discover or --contact-sheet.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->watch); }},
    {"--settle", nullptr, "SECONDS", true, kWatchTime,
     "How long a new recording must stay unchanged before it is\n"
     "sorted (default: 10).",
     [](Options* o, const std::string& value, std::string* error) {
         // A settle time of 0 is accepted, since its least bound kLeastSettleSeconds is 0.
         return Seconds("--settle", value, kLeastSettleSeconds, &o->settleSeconds, error);
     },
     [](const CamerasFile& file, Options* o) {
         if (file.settleSeconds) o->settleSeconds = *file.settleSeconds;
     }},
    {"--rescan", nullptr, "SECONDS", true, kWatchTime,
     "The time between two listings of the whole scan folder,\n"
     "which find what the system does not announce (network\n"
     "disks, a flood of new files) (default: 300).",
     [](Options* o, const std::string& value, std::string* error) {
         // The least rescan interval is 0.1 seconds, so the time between two listings can never be
         // zero.
         return Seconds("--rescan", value, kLeastRescanSeconds, &o->rescanSeconds, error);
     },
     [](const CamerasFile& file, Options* o) {
         if (file.rescanSeconds) o->rescanSeconds = *file.rescanSeconds;
     }},
    {"--propose-every", nullptr, "HOURS", true, kWatchTime,
     "How often the watch proposes what its cameras left, as\n"
     "--propose does, into --proposals (default: 24; 0: only\n"
     "on SIGUSR1), and also a camera whose matches drift\n"
     "towards its threshold: a recent match of it as a further\n"
     "picture. A group already proposed is proposed again\n"
     "only once half its recordings are new since, a drift\n"
     "once a later match drifts and a week has passed. What the\n"
     "watch keeps for it lies in .kestrelsort-watch-state in\n"
     "the result folder.",
     [](Options* o, const std::string& value, std::string* error) {
         // Parsed like Seconds but checked by HoursProblem. Its range starts at 0, meaning
         // proposals only on SIGUSR1, and ends at 8760 hours.
         char* end = nullptr;
         const double parsed = std::strtod(value.c_str(), &end);
         const bool number = end != value.c_str() && *end == '\0';
         *error = HoursProblem("--propose-every", number ? parsed : std::nan(""), value);
         if (!error->empty()) return false;
         o->proposeEveryHours = parsed;
         return true;
     },
     [](const CamerasFile& file, Options* o) {
         if (file.proposeEveryHours) o->proposeEveryHours = *file.proposeEveryHours;
     }},
    {"--quiet", "-q", nullptr, false, 0, "Print nothing but errors.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->quiet); }},
    {"--help", "-h", nullptr, false, kAlone, "Print this text.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->help); }},
    {"--version", nullptr, nullptr, false, kAlone, "Print the version.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->version); }},
};

}  // namespace

// Always the same vector, so row addresses stay valid for the whole run; ParseOptions turns a
// row's address into its index by subtracting table.data().
const std::vector<OptionRow>& OptionTable() { return kOptionTable; }

std::vector<Block> Description(const OptionRow& row) {
    // Each row has either a help string or helpMade: --cameras and --match, whose help is null,
    // are built by their function, and every other row's text is split into lines.
    if (row.helpMade != nullptr) return row.helpMade();
    return {Lines(Block::Kind::Paragraph, LinesOf(row.help))};
}

}  // namespace cli
