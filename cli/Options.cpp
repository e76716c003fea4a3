#include "cli/Options.h"

namespace cli {

namespace {

// "--name VALUE" or "--name=VALUE"; advances `i` past what it used.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t* i, const std::string& name,
               std::string* value, std::string* error) {
    const std::string& argument = arguments[*i];
    if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 &&
        argument[name.size()] == '=') {
        *value = argument.substr(name.size() + 1);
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

bool Is(const std::string& argument, const std::string& name) {
    return argument == name || argument.rfind(name + "=", 0) == 0;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options,
                  std::string* error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--help" || argument == "-h") {
            options->help = true;
        } else if (argument == "--version") {
            options->version = true;
        } else if (argument == "--dry-run") {
            options->dryRun = true;
        } else if (argument == "--quiet" || argument == "-q") {
            options->quiet = true;
        } else if (Is(argument, "--sample")) {
            if (!TakeValue(arguments, &i, "--sample", &value, error)) return false;
            options->samples.push_back(value);
        } else if (Is(argument, "--scan")) {
            if (!TakeValue(arguments, &i, "--scan", &options->scanFolder, error)) return false;
        } else if (Is(argument, "--result")) {
            if (!TakeValue(arguments, &i, "--result", &options->resultFolder, error)) return false;
        } else if (Is(argument, "--report")) {
            if (!TakeValue(arguments, &i, "--report", &options->reportPath, error)) return false;
        } else {
            *error = "unknown argument: " + argument;
            return false;
        }
    }
    if (options->help || options->version) return true;
    if (options->samples.empty()) {
        *error = "at least one --sample is needed";
    } else if (options->scanFolder.empty()) {
        *error = "--scan is needed";
    } else if (options->resultFolder.empty()) {
        *error = "--result is needed";
    }
    return error->empty();
}

std::string UsageText(const std::string& program) {
    return "NAME\n"
           "    " + program + " - sort surveillance recordings by camera channel\n"
           "\n"
           "SYNOPSIS\n"
           "    " + program + " --sample FILE [--sample FILE ...] --scan FOLDER --result FOLDER\n"
           "                   [--dry-run] [--report FILE.csv] [--quiet]\n"
           "\n"
           "DESCRIPTION\n"
           "    Takes one picture of every entry of the scan folder (not of its sub-folders)\n"
           "    and compares its grey-level histogram with each sample's, in the order the\n"
           "    samples are given. A recording within a Bhattacharyya distance of 0.13 of a\n"
           "    sample moves into that sample's folder of the result folder: the first\n"
           "    sample is 样本-1, the second 样本-2, and so on, as in the kestrelSort window.\n"
           "    Recordings that match no sample, or cannot be read, stay where they are. A\n"
           "    move never replaces a file; across disks a recording is removed only once\n"
           "    its copy is complete. The result folder is created when it is missing.\n"
           "\n"
           "OPTIONS\n"
           "    --sample FILE     A sample recording of one camera; give one per camera.\n"
           "    --scan FOLDER     The folder where the recordings of several cameras lie.\n"
           "    --result FOLDER   Where the cameras' folders are made.\n"
           "    --dry-run         Move nothing and create nothing; list every entry with its\n"
           "                      verdict, its distance to every sample, or why it gave no\n"
           "                      picture.\n"
           "    --report FILE     Also write that listing as CSV (UTF-8): entry, verdict, one\n"
           "                      distance column per sample, reason.\n"
           "    --quiet, -q       Print nothing but errors.\n"
           "    --help, -h        Print this text.\n"
           "    --version         Print the version.\n"
           "\n"
           "    Progress goes to standard error: a bar on a terminal, a line every few\n"
           "    seconds otherwise. The listing and the summary go to standard output.\n"
           "    Ctrl-C stops after the current recording and prints the summary; every\n"
           "    recording is then in exactly one place.\n"
           "\n"
           "EXIT STATUS\n"
           "    0    the scan ran to its end\n"
           "    2    the command line is wrong\n"
           "    3    a sample gives no picture\n"
           "    4    the scan folder is missing or cannot be read\n"
           "    5    the result folder cannot be created or written to\n"
           "    6    the player library cannot be loaded\n"
           "    7    the report cannot be written\n"
           "    130  stopped by Ctrl-C (or SIGTERM)\n"
           "\n"
           "EXAMPLE\n"
           "    " + program + " --sample gate.mp4 --sample yard.mp4 \\\n"
           "        --scan /srv/exports/today --result /srv/sorted --report today.csv\n";
}

}  // namespace cli
