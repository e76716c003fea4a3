#include "cli/Options.h"

#include "cli/ExitStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <tuple>
#include <vector>

namespace cli {

namespace {

// What an option does with its value (or with being given, for one that
// takes none); false with `error` set when the value is wrong.
using Apply = bool (*)(Options* options, const std::string& value, std::string* error);

// Every option of the program, in the order --help lists them. The parser,
// the refusal of an option as another's value and the OPTIONS section of
// --help (and so the manual page) all read this one table, so a new option
// is known to each of them at once.
struct OptionRow {
    const char* name;         // --name
    const char* shortName;    // -x, or null
    const char* placeholder;  // the value's name in --help; null: takes no value
    bool once;                // a second one is refused
    const char* help;         // lines as --help prints them, without their indent
    Apply apply;
    std::string (*helpMade)() = nullptr;  // the help, when it is made, not written
};

bool Flag(bool* flag) {
    *flag = true;
    return true;
}

// A time in seconds for `name`: a number from `least` to a day.
bool Seconds(const std::string& name, const std::string& value, double least, double* seconds,
             std::string* error) {
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    const bool number = end != value.c_str() && *end == '\0';
    *error = SecondsProblem(name, number ? parsed : std::nan(""), least, value);
    if (!error->empty()) return false;
    *seconds = parsed;
    return true;
}

// --match's help: every rule there is, what it is for and its threshold.
std::string RulesHelp() {
    const core::MatchingRule& recommended = core::RecommendedRule();
    std::string text =
        std::string("How pictures are compared (default: ") + recommended.Name() + "):\n";
    std::string lookingPast;
    for (const core::MatchingRule* rule : core::MatchingRules()) {
        std::string name = rule->Name();
        name.resize(std::max<std::size_t>(name.size() + 1, 9), ' ');
        std::istringstream lines(rule->Description());
        for (std::string line; std::getline(lines, line); name.assign(9, ' ')) {
            text += name + line + "\n";
        }
        char threshold[64];
        std::snprintf(threshold, sizeof threshold, "A match below %g.\n", rule->Threshold());
        text += name + threshold;
        if (rule->LooksPast()) {
            lookingPast += lookingPast.empty() ? "Under " : " and ";
            lookingPast += rule->Name();
        }
    }
    text +=
        "Whichever rule, the nearest sample within its\n"
        "threshold wins.";
    if (!lookingPast.empty()) {
        text += "\n" + lookingPast +
                ", a first picture that is flat\n"
                "(black, grey, a lens cap) or like no camera's is\n"
                "looked past: the one two seconds in (or the last)\n"
                "decides (the report's picture: later). A recording\n"
                "whose pictures are all flat matches nothing\n"
                "(flat-picture) and never becomes a camera.";
    }
    return text;
}

const OptionRow kOptionTable[] = {
    {"--sample", nullptr, "FILE", false, "A sample recording of one camera; give one per camera.",
     [](Options* o, const std::string& value, std::string*) {
         o->samples.push_back(value);
         o->morePictures.emplace_back();
         o->cameraFolders.emplace_back();
         return true;
     }},
    {"--also", nullptr, "FILE", false,
     "Another picture of the camera of the --sample before it\n"
     "(its view at night, another preset); the camera keeps one\n"
     "folder, one 样本-N, and the nearest of its pictures\n"
     "decides.",
     [](Options* o, const std::string& value, std::string* error) {
         if (o->samples.empty()) {
             *error = "--also " + value +
                      " needs a --sample before it: it adds a picture to that sample's camera";
             return false;
         }
         o->morePictures.back().push_back(value);
         return true;
     }},
    {"--cameras", nullptr, "FILE", true,
     "Named cameras, each with a folder of its own, from a TOML\n"
     "file; they come before those of --sample, which keep\n"
     "样本-1, 样本-2, …:\n"
     "    [[camera]]\n"
     "    name = \"Front door\"\n"
     "    sample = \"front-door.mp4\"\n"
     "    also = [\"front-door-night.mp4\"]  # optional\n"
     "    folder = \"front-door\"            # optional\n"
     "A camera's folder is its name with / and control\n"
     "characters made -, spaces and dots at either end left\n"
     "out, unless `folder` names it; no two cameras share one,\n"
     "and none is 样本-N. Relative paths are taken from the\n"
     "file's folder. Above the cameras, the file may set\n"
     "scan-folder, result-folder, rule, settle, rescan (in\n"
     "seconds) and report, as --scan, --result, --match,\n"
     "--settle, --rescan and --report do; an option given wins;\n"
     "report-folder names the report's folder, which the service\n"
     "may then write in.\n"
     "A file with a mistake (an unknown key, a wrong type, a\n"
     "camera without name or sample) is refused with its line,\n"
     "and nothing starts.",
     [](Options* o, const std::string& value, std::string*) {
         o->camerasFile = value;
         return true;
     }},
    {"--match", nullptr, "RULE", true, nullptr,
     [](Options* o, const std::string& value, std::string* error) {
         o->rule = core::RuleNamed(value);
         if (o->rule != nullptr) return true;
         *error = "--match takes " + RuleNames() + ", not " + value;
         return false;
     },
     RulesHelp},
    {"--scan", nullptr, "FOLDER", true, "The folder where the recordings of several cameras lie.",
     [](Options* o, const std::string& value, std::string*) {
         o->scanFolder = value;
         return true;
     }},
    {"--result", nullptr, "FOLDER", true, "Where the cameras' folders are made.",
     [](Options* o, const std::string& value, std::string*) {
         o->resultFolder = value;
         return true;
     }},
    {"--discover", nullptr, nullptr, false,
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
    {"--dry-run", nullptr, nullptr, false,
     "Move nothing and create nothing; list every entry with its\n"
     "verdict, its distance to every sample, or why it gave no\n"
     "picture.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->dryRun); }},
    {"--report", nullptr, "FILE", true,
     "Also write that listing as CSV (UTF-8): entry, verdict,\n"
     "one distance column per sample (to the nearest of its\n"
     "pictures), reason (flat-picture: nothing to compare),\n"
     "picture (first, or later: the one two seconds in\n"
     "decided).\n"
     "It is written beside FILE and takes its name at the\n"
     "end; FILE may be an\n"
     "earlier report, never a sample, anything in the scan\n"
     "folder or any other file. It may lie in the result\n"
     "folder while that is still to be made (but for a dry\n"
     "run, which makes none).",
     [](Options* o, const std::string& value, std::string*) {
         o->reportPath = value;
         return true;
     }},
    {"--contact-sheet", nullptr, "DIR", true,
     "Also draw contact sheets into DIR (made when missing): a\n"
     "PNG a sample (样本-1.png, …) with its pictures and a grid\n"
     "of every recording that went (or would go) to it,\n"
     "captioned with name and distance; 未匹配.png for those\n"
     "that matched none, with their nearest sample. A full sheet\n"
     "goes on in 样本-1-2.png, …. The pictures are the scan's\n"
     "own.",
     [](Options* o, const std::string& value, std::string*) {
         o->sheetFolder = value;
         return true;
     }},
    {"--jobs", "-j", "N", true,
     "Examine N recordings at once (default: one for each core).\n"
     "Moves, verdicts, the listing and the report are the same\n"
     "whatever N, and come in the folder's order.",
     [](Options* o, const std::string& value, std::string* error) {
         char* end = nullptr;
         const long jobs = std::strtol(value.c_str(), &end, 10);
         if (end == value.c_str() || *end != '\0' || jobs < 1 || jobs > kMostJobs) {
             *error = "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs);
             return false;
         }
         o->jobs = static_cast<int>(jobs);
         return true;
     }},
    {"--watch", nullptr, nullptr, false,
     "After the first scan, keep watching the scan folder: each\n"
     "new recording is sorted once it is complete (no process\n"
     "holds it open for writing where the system can tell, and\n"
     "its size and time have not changed for --settle seconds),\n"
     "until SIGTERM or Ctrl-C (the status is then 0); SIGHUP\n"
     "reads --cameras again. A recording that cannot be read or\n"
     "matches nothing stays and is looked at again only once it\n"
     "changes. The report grows by a row a recording, and goes\n"
     "on only in a report with this watch's columns. A second\n"
     "watch or scan of its folders is refused. Not with\n"
     "--dry-run, --discover or --contact-sheet.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->watch); }},
    {"--settle", nullptr, "SECONDS", true,
     "How long a new recording must stay unchanged before it is\n"
     "sorted (default: 10).",
     [](Options* o, const std::string& value, std::string* error) {
         return Seconds("--settle", value, kLeastSettleSeconds, &o->settleSeconds, error);
     }},
    {"--rescan", nullptr, "SECONDS", true,
     "The time between two listings of the whole scan folder,\n"
     "which find what the system does not announce (network\n"
     "disks, a flood of new files) (default: 300).",
     [](Options* o, const std::string& value, std::string* error) {
         return Seconds("--rescan", value, kLeastRescanSeconds, &o->rescanSeconds, error);
     }},
    {"--quiet", "-q", nullptr, false, "Print nothing but errors.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->quiet); }},
    {"--help", "-h", nullptr, false, "Print this text.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->help); }},
    {"--version", nullptr, nullptr, false, "Print the version.",
     [](Options* o, const std::string&, std::string*) { return Flag(&o->version); }},
};

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The option `argument` names, and the name it is spelt with (the long or
// the short one); `attached` when the value is written right after the
// short name (-j4, as make takes it). No row for any other argument.
struct Spelling {
    const OptionRow* row = nullptr;
    std::string name;
    bool attached = false;
};

Spelling Find(const std::string& argument) {
    for (const OptionRow& row : kOptionTable) {
        const bool takesValue = row.placeholder != nullptr;
        if (argument == row.name ||
            (takesValue && StartsWith(argument, row.name + std::string("=")))) {
            return {&row, row.name, false};
        }
        if (row.shortName == nullptr) continue;
        if (argument == row.shortName) return {&row, row.shortName, false};
        if (takesValue && argument.size() > std::strlen(row.shortName) &&
            StartsWith(argument, row.shortName)) {
            return {&row, row.shortName, true};
        }
    }
    return {};
}

// Whether `argument` is one of the program's own options, so that it cannot
// have been meant as the value of the option before it. Options that take
// no value count with one too (--dry-run=x): no folder is meant by that.
bool IsOption(const std::string& argument) {
    if (Find(argument).row != nullptr) return true;
    for (const OptionRow& row : kOptionTable) {
        for (const char* name : {row.name, row.shortName}) {
            if (name != nullptr && StartsWith(argument, name + std::string("="))) return true;
        }
    }
    return false;
}

// "--name VALUE", "--name=VALUE" or "--name -- VALUE" (the last two for a
// value that looks like an option); advances `i` past what it used.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t* i, const std::string& name,
               std::string* value, std::string* error) {
    const std::string& argument = arguments[*i];
    if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 &&
        argument[name.size()] == '=') {
        *value = argument.substr(name.size() + 1);
    } else if (*i + 2 < arguments.size() && arguments[*i + 1] == "--") {
        *i += 2;
        *value = arguments[*i];
    } else if (*i + 1 < arguments.size() && IsOption(arguments[*i + 1])) {
        *error = name + " needs a value, and " + arguments[*i + 1] + " is an option (write " +
                 name + "=" + arguments[*i + 1] + " for a name that starts with -)";
        return false;
    } else if (*i + 1 < arguments.size()) {
        *value = arguments[++*i];
    } else {
        *error = name + " needs a value";
        return false;
    }
    if (value->empty()) {
        *error = name + " needs a value";
        return false;
    }
    return true;
}

// The OPTIONS section of --help: each option's names and value, then its
// help at a column of its own, from the next line on when the names reach
// into that column.
std::string OptionsSection() {
    const std::size_t kIndent = 4;
    const std::size_t kHelpColumn = 22;
    std::string text;
    for (const OptionRow& row : kOptionTable) {
        const std::string value =
            row.placeholder != nullptr ? std::string(" ") + row.placeholder : "";
        std::string line = std::string(kIndent, ' ') + row.name + value;
        if (row.shortName != nullptr) line += std::string(", ") + row.shortName + value;
        if (line.size() + 2 > kHelpColumn) {
            text += line + "\n";
            line.clear();
        }
        line.resize(kHelpColumn, ' ');
        std::istringstream lines(row.helpMade != nullptr ? row.helpMade() : row.help);
        for (std::string help; std::getline(lines, help);) {
            text += line + help + "\n";
            line.assign(kHelpColumn, ' ');
        }
    }
    return text;
}

}  // namespace

std::string SecondsProblem(const std::string& name, double seconds, double least,
                           const std::string& written) {
    if (seconds >= least && seconds <= kMostSeconds) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%s takes seconds from %g to %g, not ", name.c_str(), least,
                  kMostSeconds);
    return text + written;
}

std::string RuleNames() {
    const std::vector<const core::MatchingRule*>& rules = core::MatchingRules();
    std::string names;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) names += i + 1 == rules.size() ? " or " : ", ";
        names += rules[i]->Name();
    }
    return names;
}

std::string SampleName(const Options& options, std::size_t position) {
    if (position < options.cameraFolders.size() && !options.cameraFolders[position].empty()) {
        return "the sample of " + options.cameraFolders[position];
    }
    std::size_t number = 0;
    for (std::size_t i = 0; i <= position && i < options.samples.size(); ++i) {
        if (i >= options.cameraFolders.size() || options.cameraFolders[i].empty()) ++number;
    }
    return "sample " + std::to_string(number);
}

bool ApplyCamerasFile(const CamerasFile& file, Options* options, std::string* error) {
    Options cameras;
    for (const NamedCamera& camera : file.cameras) {
        cameras.samples.push_back(camera.sample);
        cameras.morePictures.push_back(camera.also);
        cameras.cameraFolders.push_back(camera.folder);
    }
    for (std::size_t i = 0; i < options->samples.size(); ++i) {
        if (i < options->cameraFolders.size() && !options->cameraFolders[i].empty()) continue;
        cameras.samples.push_back(options->samples[i]);
        cameras.morePictures.push_back(i < options->morePictures.size()
                                           ? options->morePictures[i]
                                           : std::vector<std::string>());
        cameras.cameraFolders.emplace_back();
    }
    if (cameras.samples.empty() && !options->discover) {
        *error = options->camerasFile + ": no camera: give each a [[camera]] table (or --sample)";
        return false;
    }
    options->samples = std::move(cameras.samples);
    options->morePictures = std::move(cameras.morePictures);
    options->cameraFolders = std::move(cameras.cameraFolders);
    return true;
}

namespace {

// Reads the cameras file `options` names: its cameras go first, and its
// settings stand where the command line (`given`, by the option table's
// rows) gave none.
bool UseCamerasFile(const bool (&given)[std::size(kOptionTable)], Options* options,
                    std::string* error) {
    CamerasFile file;
    if (!ReadCamerasFile(options->camerasFile, &file, error)) return false;
    const auto givenOption = [&](const char* name) {
        for (std::size_t i = 0; i < std::size(kOptionTable); ++i) {
            if (std::strcmp(kOptionTable[i].name, name) == 0) return given[i];
        }
        return false;
    };
    for (const auto& [name, setting, option] :
         {std::tuple{"--scan", &file.scanFolder, &options->scanFolder},
          {"--result", &file.resultFolder, &options->resultFolder},
          {"--report", &file.report, &options->reportPath}}) {
        if (*setting && !givenOption(name)) *option = **setting;
    }
    if (file.rule && !givenOption("--match")) options->rule = core::RuleNamed(*file.rule);
    if (file.settleSeconds && !givenOption("--settle")) {
        options->settleSeconds = *file.settleSeconds;
    }
    if (file.rescanSeconds && !givenOption("--rescan")) {
        options->rescanSeconds = *file.rescanSeconds;
    }
    return ApplyCamerasFile(file, options, error);
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    bool given[std::size(kOptionTable)] = {};
    bool timed = false;  // --settle or --rescan, which only a watch has
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const Spelling spelt = Find(argument);
        if (spelt.row == nullptr) {
            *error = "unknown argument: " + argument;
            return false;
        }
        const OptionRow& row = *spelt.row;
        bool& seen = given[static_cast<std::size_t>(&row - kOptionTable)];
        if (row.once && seen) {
            *error = std::string(row.name) + " is given twice";
            return false;
        }
        seen = true;
        timed = timed || std::strcmp(row.name, "--settle") == 0 ||
                std::strcmp(row.name, "--rescan") == 0;
        std::string value;
        if (spelt.attached) {
            value = argument.substr(spelt.name.size());
        } else if (row.placeholder != nullptr &&
                   !TakeValue(arguments, &i, spelt.name, &value, error)) {
            return false;
        }
        if (!row.apply(options, value, error)) return false;
    }
    if (options->help || options->version) return true;
    if (!options->camerasFile.empty() && !UseCamerasFile(given, options, error)) return false;
    if (options->samples.empty() && !options->discover) {
        *error = "at least one --sample is needed (or --cameras, or --discover)";
    } else if (options->scanFolder.empty()) {
        *error = "--scan is needed";
    } else if (options->resultFolder.empty()) {
        *error = "--result is needed";
    } else if (options->watch &&
               (options->dryRun || options->discover || !options->sheetFolder.empty())) {
        *error =
            "--watch sorts by the cameras given: not with --dry-run, --discover or "
            "--contact-sheet";
    } else if (timed && !options->watch) {
        *error = "--settle and --rescan are times of --watch";
    }
    return error->empty();
}

// The text is laid out as it prints.
// clang-format off
namespace {

// The EXIT STATUS section from the statuses' own table: the number, then
// its meaning, whose further lines stand under its first.
std::string ExitStatusSection() {
    std::string section;
    for (const ExitStatusMeaning& row : kExitStatusMeanings) {
        std::string number = std::to_string(static_cast<int>(row.status));
        number.resize(5, ' ');
        std::istringstream lines(row.meaning);
        std::string line;
        for (bool first = true; std::getline(lines, line); first = false) {
            section += "    " + (first ? number : std::string(5, ' ')) + line + "\n";
        }
    }
    return section;
}

}  // namespace

std::string UsageText(const std::string& program) {
    return "NAME\n"
           "    " + program + " - sort surveillance recordings by camera channel\n"
           "\n"
           "SYNOPSIS\n"
           "    " + program + " --sample FILE [--also FILE ...] [--sample FILE ...]\n"
           "                   --scan FOLDER --result FOLDER [--match RULE] [--dry-run]\n"
           "                   [--report FILE.csv] [--contact-sheet DIR] [--jobs N]\n"
           "                   [--quiet]\n"
           "    " + program + " --cameras FILE [--sample FILE ...] [--scan FOLDER]\n"
           "                   [--result FOLDER] [--match RULE] [--dry-run]\n"
           "                   [--report FILE.csv] [--contact-sheet DIR] [--jobs N]\n"
           "                   [--quiet]\n"
           "    " + program + " --discover [--sample FILE ...] --scan FOLDER --result FOLDER\n"
           "                   [--match RULE] [--dry-run] [--report FILE.csv]\n"
           "                   [--contact-sheet DIR] [--jobs N] [--quiet]\n"
           "    " + program + " --watch --sample FILE [--also FILE ...] [--sample FILE ...]\n"
           "                   --scan FOLDER --result FOLDER [--match RULE]\n"
           "                   [--settle SECONDS] [--rescan SECONDS] [--report FILE.csv]\n"
           "                   [--jobs N] [--quiet]\n"
           "    " + program + " --watch --cameras FILE [--sample FILE ...] [--scan FOLDER]\n"
           "                   [--result FOLDER] [--match RULE] [--settle SECONDS]\n"
           "                   [--rescan SECONDS] [--report FILE.csv] [--jobs N] [--quiet]\n"
           "\n"
           "DESCRIPTION\n"
           "    Takes one picture of every entry of the scan folder (not of its sub-folders)\n"
           "    and compares it with each sample's pictures by the rule --match names\n"
           "    (" + core::RecommendedRule().Name() + " unless told otherwise; " +
           core::WindowRule().Name() + " is the kestrelSort window's rule).\n"
           "    A recording within the rule's threshold of a sample moves into the folder\n"
           "    of the nearest such sample (of equally near ones, the one given first) in\n"
           "    the result folder: the first sample is 样本-1, the second 样本-2, and so\n"
           "    on, as in the kestrelSort window; a camera named in a --cameras file has\n"
           "    a folder of its own name. A camera whose look changes (infrared at\n"
           "    night, another preset) may be given more pictures with --also after its\n"
           "    --sample: the nearest of them decides, and the camera keeps one folder.\n"
           "    Recordings that match no sample, or cannot be read, stay where they are. A\n"
           "    move never replaces a file and keeps what mv keeps (owner, group, mode,\n"
           "    times, extended attributes; where the owner cannot be kept, setuid and\n"
           "    setgid are dropped); across disks a recording is removed only once its\n"
           "    copy is complete. A move cut short by a crash is finished by the next\n"
           "    scan. Links in the scan folder that lead to a recording there keep\n"
           "    leading to it wherever it moves. The result folder is created when it is\n"
           "    missing.\n"
           "\n"
           "OPTIONS\n" +
           OptionsSection() +
           "\n"
           "    Each option that takes a value takes it once (--sample once per sample).\n"
           "    A value that is one of these options is refused; write --result=-x or\n"
           "    --result -- -x for a name that starts with -.\n"
           "\n"
           "    Progress goes to standard error: a bar on a terminal, a line every few\n"
           "    seconds otherwise. The listing and the summary go to standard output.\n"
           "    Ctrl-C (or SIGTERM, or SIGHUP when the terminal goes) stops the scan: no\n"
           "    move starts after it (one under way ends or rolls back), and the summary\n"
           "    is printed; every recording is then in exactly one place. A recording\n"
           "    that matches but cannot be moved is named on standard error with the\n"
           "    reason, and stays in the scan folder; so is a link that cannot follow\n"
           "    its moved recording.\n"
           "\n"
           "    The program creates its files (copies, the report, the sheets) without\n"
           "    ever replacing a file or writing through a link, and removes only what\n"
           "    it can prove it made; the one file it replaces is the earlier report.\n"
           "\n"
           "    A scan holds its scan folder and its result folder until it ends: a\n"
           "    second scan of either, started meanwhile, ends at once with status 10.\n"
           "\n"
           "SERVICE\n"
           "    The package ships a systemd service that runs --watch on one scan\n"
           "    folder: kestrelsort-watch@NAME reads /etc/kestrelsort/NAME.toml, a\n"
           "    --cameras file that also gives scan-folder and result-folder (and may\n"
           "    give rule, settle, rescan and report). NAME takes letters, digits and\n"
           "    : _ . - only. To set one up:\n"
           "\n"
           "    $ sudo install -d /etc/kestrelsort\n"
           "    $ sudoedit /etc/kestrelsort/yard.toml\n"
           "    $ sudo systemctl daemon-reload\n"
           "    $ sudo systemctl enable --now kestrelsort-watch@yard\n"
           "    $ sudo journalctl -u kestrelsort-watch@yard -f\n"
           "\n"
           "    The service may write only in the scan folder, the result folder and\n"
           "    the report's folder of its file, and sees the rest of the system\n"
           "    read-only: daemon-reload opens those folders to it (run it again\n"
           "    after changing them), and the result folder must exist, since the\n"
           "    service cannot make it. A file that cannot be used is said in the\n"
           "    kernel's log, and its service gets no folders. Folders under /tmp are\n"
           "    the service's own, empty ones. Starting ends once the first scan has\n"
           "    sorted what lay there complete; recordings still written, or changed\n"
           "    within the settle time, are not waited for but sorted once complete.\n"
           "    systemctl status shows what the watch last said. systemctl reload\n"
           "    reads the cameras again (where the file gives a report, their names\n"
           "    must stay those of its columns; the other settings take effect at the\n"
           "    next start); systemctl stop stops the watch: no move starts after it.\n"
           "    After a failure the service starts again in 30 seconds, except when\n"
           "    its file is wrong (status 2), and stays failed after five failures\n"
           "    within ten minutes.\n"
           "\n"
           "EXIT STATUS\n" + ExitStatusSection() +
           "\n"
           "EXAMPLE\n"
           "    " + program + " --sample gate.mp4 --sample yard.mp4 \\\n"
           "        --scan /srv/exports/today --result /srv/sorted --report today.csv\n"
           "\n"
           "    The yard camera turns to infrared at night; one of its night recordings\n"
           "    as a second picture files its night recordings with its day ones:\n"
           "\n"
           "    " + program + " --sample gate.mp4 \\\n"
           "        --sample yard.mp4 --also yard-night.mp4 \\\n"
           "        --scan /srv/exports/today --result /srv/sorted\n";
}
// clang-format on

}  // namespace cli
