#include "cli/Options.h"

#include <cstdlib>

namespace cli {

namespace {

const char* const kOptions[] = {"--help", "-h",       "--version", "--dry-run", "--quiet",
                                "-q",     "--sample", "--scan",    "--result",  "--report",
                                "--jobs", "-j",       "--discover"};

// Whether `argument` is one of the program's own options, so that it cannot
// have been meant as the value of the option before it.
bool IsOption(const std::string& argument) {
    for (const std::string option : kOptions) {
        if (argument == option || argument.rfind(option + "=", 0) == 0) return true;
    }
    return argument.size() > 2 && argument.rfind("-j", 0) == 0;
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

// TakeValue for an option that may be given once.
bool TakeSingleValue(const std::vector<std::string>& arguments, std::size_t* i,
                     const std::string& name, std::string* value, std::string* error) {
    if (!value->empty()) {
        *error = name + " is given twice";
        return false;
    }
    return TakeValue(arguments, i, name, value, error);
}

bool Is(const std::string& argument, const std::string& name) {
    return argument == name || argument.rfind(name + "=", 0) == 0;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--help" || argument == "-h") {
            options->help = true;
        } else if (argument == "--version") {
            options->version = true;
        } else if (argument == "--dry-run") {
            options->dryRun = true;
        } else if (argument == "--discover") {
            options->discover = true;
        } else if (argument == "--quiet" || argument == "-q") {
            options->quiet = true;
        } else if (Is(argument, "--sample")) {
            if (!TakeValue(arguments, &i, "--sample", &value, error)) return false;
            options->samples.push_back(value);
        } else if (Is(argument, "--scan")) {
            if (!TakeSingleValue(arguments, &i, "--scan", &options->scanFolder, error))
                return false;
        } else if (Is(argument, "--result")) {
            if (!TakeSingleValue(arguments, &i, "--result", &options->resultFolder, error)) {
                return false;
            }
        } else if (Is(argument, "--jobs") || argument.rfind("-j", 0) == 0) {
            if (options->jobs != 0) {
                *error = "--jobs is given twice";
                return false;
            }
            if (argument.size() > 2 && argument[1] == 'j') {
                value = argument.substr(2);  // -j4, as make takes it
            } else if (!TakeValue(arguments, &i, argument == "-j" ? "-j" : "--jobs", &value,
                                  error)) {
                return false;
            }
            char* end = nullptr;
            const long jobs = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || jobs < 1 || jobs > kMostJobs) {
                *error = "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs);
                return false;
            }
            options->jobs = static_cast<int>(jobs);
        } else if (Is(argument, "--contact-sheet")) {
            if (!TakeSingleValue(arguments, &i, "--contact-sheet", &options->sheetFolder, error)) {
                return false;
            }
        } else if (Is(argument, "--report")) {
            if (!TakeSingleValue(arguments, &i, "--report", &options->reportPath, error)) {
                return false;
            }
        } else {
            *error = "unknown argument: " + argument;
            return false;
        }
    }
    if (options->help || options->version) return true;
    if (options->samples.empty() && !options->discover) {
        *error = "at least one --sample is needed (or --discover)";
    } else if (options->scanFolder.empty()) {
        *error = "--scan is needed";
    } else if (options->resultFolder.empty()) {
        *error = "--result is needed";
    }
    return error->empty();
}

// The text is laid out as it prints.
// clang-format off
std::string UsageText(const std::string& program) {
    return "NAME\n"
           "    " + program + " - sort surveillance recordings by camera channel\n"
           "\n"
           "SYNOPSIS\n"
           "    " + program + " --sample FILE [--sample FILE ...] --scan FOLDER --result FOLDER\n"
           "                   [--dry-run] [--report FILE.csv] [--contact-sheet DIR] [--jobs N]\n"
           "                   [--quiet]\n"
           "    " + program + " --discover [--sample FILE ...] --scan FOLDER --result FOLDER\n"
           "                   [--dry-run] [--report FILE.csv] [--contact-sheet DIR] [--jobs N]\n"
           "                   [--quiet]\n"
           "\n"
           "DESCRIPTION\n"
           "    Takes one picture of every entry of the scan folder (not of its sub-folders)\n"
           "    and compares its grey-level histogram with each sample's, in the order the\n"
           "    samples are given. A recording within a Bhattacharyya distance of 0.13 of a\n"
           "    sample moves into the folder of the nearest such sample (of equally near\n"
           "    ones, the one given first) in the result folder: the first sample is\n"
           "    样本-1, the second 样本-2, and so on, as in the kestrelSort window.\n"
           "    Recordings that match no sample, or cannot be read, stay where they are. A\n"
           "    move never replaces a file and keeps what mv keeps (owner, group, mode,\n"
           "    times, extended attributes; where the owner cannot be kept, setuid and\n"
           "    setgid are dropped); across disks a recording is removed only once its\n"
           "    copy is complete. A move cut short by a crash is finished by the next\n"
           "    scan. Links in the scan folder that lead to a recording there keep\n"
           "    leading to it wherever it moves. The result folder is created when it is\n"
           "    missing.\n"
           "\n"
           "OPTIONS\n"
           "    --sample FILE     A sample recording of one camera; give one per camera.\n"
           "    --scan FOLDER     The folder where the recordings of several cameras lie.\n"
           "    --result FOLDER   Where the cameras' folders are made.\n"
           "    --discover        Find the cameras without samples: the entries are taken in\n"
           "                      the order of their names, and each recording that matches\n"
           "                      no sample so far becomes a new sample (the next 样本-N)\n"
           "                      and moves into its folder like any match. Samples given\n"
           "                      with --sample come first. The listing and the report say\n"
           "                      which recording became which sample (new-sample).\n"
           "    --dry-run         Move nothing and create nothing; list every entry with its\n"
           "                      verdict, its distance to every sample, or why it gave no\n"
           "                      picture.\n"
           "    --report FILE     Also write that listing as CSV (UTF-8): entry, verdict, one\n"
           "                      distance column per sample, reason. It is written beside\n"
           "                      FILE and takes its name at the end; FILE may be an\n"
           "                      earlier report, never a sample, anything in the scan\n"
           "                      folder or any other file.\n"
           "    --contact-sheet DIR\n"
           "                      Also draw contact sheets into DIR (made when missing): a\n"
           "                      PNG a sample (样本-1.png, …) with its picture and a grid of\n"
           "                      every recording that went (or would go) to it, captioned\n"
           "                      with name and distance; 未匹配.png for those that matched\n"
           "                      none, with their nearest sample. A full sheet goes on in\n"
           "                      样本-1-2.png, …. The pictures are the scan's own.\n"
           "    --jobs N, -j N    Examine N recordings at once (default: one for each core).\n"
           "                      Moves, verdicts, the listing and the report are the same\n"
           "                      whatever N, and come in the folder's order.\n"
           "    --quiet, -q       Print nothing but errors.\n"
           "    --help, -h        Print this text.\n"
           "    --version         Print the version.\n"
           "\n"
           "    Each option that takes a value takes it once (--sample once per sample).\n"
           "    A value that is one of these options is refused; write --result=-x or\n"
           "    --result -- -x for a name that starts with -.\n"
           "\n"
           "    Progress goes to standard error: a bar on a terminal, a line every few\n"
           "    seconds otherwise. The listing and the summary go to standard output.\n"
           "    Ctrl-C (or SIGTERM, or SIGHUP when the terminal goes) stops after the\n"
           "    current recording and prints the summary; every recording is then in\n"
           "    exactly one place. A recording that matches but cannot be moved is named\n"
           "    on standard error with the reason, and stays in the scan folder.\n"
           "\n"
           "EXIT STATUS\n"
           "    0    the scan ran to its end\n"
           "    2    the command line is wrong, or --report names something that is not\n"
           "         an earlier report (nothing is created then)\n"
           "    3    a sample gives no picture\n"
           "    4    the scan folder is missing or cannot be read\n"
           "    5    the result folder cannot be created or written to\n"
           "    6    the player library cannot be loaded\n"
           "    7    the report cannot be written\n"
           "    8    the scan ran to its end, but recordings that match a sample could\n"
           "         not be moved (each is named on standard error)\n"
           "    9    the contact sheets cannot be made (no folder, no font with Chinese\n"
           "         characters, a sheet that cannot be written)\n"
           "    130  stopped by Ctrl-C (or SIGTERM, SIGHUP)\n"
           "\n"
           "EXAMPLE\n"
           "    " + program + " --sample gate.mp4 --sample yard.mp4 \\\n"
           "        --scan /srv/exports/today --result /srv/sorted --report today.csv\n";
}
// clang-format on

}  // namespace cli
