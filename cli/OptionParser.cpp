#include "cli/OptionParser.h"

#include <cstring>

#include "cli/CamerasFileMerge.h"
#include "cli/OptionTable.h"

namespace cli {

namespace {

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
    for (const OptionRow& row : OptionTable()) {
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
    for (const OptionRow& row : OptionTable()) {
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

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    const std::vector<OptionRow>& table = OptionTable();
    std::vector<bool> given(table.size());
    bool timed = false;  // a time of the watch
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const Spelling spelt = Find(argument);
        if (spelt.row == nullptr) {
            *error = "unknown argument: " + argument;
            return false;
        }
        const OptionRow& row = *spelt.row;
        const auto seen = given.begin() + (&row - table.data());
        if (row.once && *seen) {
            *error = std::string(row.name) + " is given twice";
            return false;
        }
        *seen = true;
        timed = timed || (row.flags & kWatchTime) != 0;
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
    } else if (options->watch && (options->dryRun || options->discover ||
                                  !options->sheetFolder.empty() || options->propose)) {
        *error =
            "--watch sorts by the cameras given: not with --dry-run, --discover, "
            "--contact-sheet or --propose";
    } else if (!options->proposalsFolder.empty() && !options->propose && !options->watch) {
        *error = "--proposals is where --propose and --watch write proposals: give one of them";
    } else if (timed && !options->watch) {
        *error = "--settle, --rescan and --propose-every are times of --watch";
    }
    // Proposing moves nothing: the scan it makes is a dry run.
    if (options->propose) options->dryRun = true;
    return error->empty();
}

}  // namespace cli
