// Every option of kestrelsort-cli, in the order --help lists them: one row
// each. The parser (OptionParser.h), the refusal of an option as another's
// value, the settings a cameras file gives in their place, the OPTIONS
// section and the synopsis of --help (and so the manual page) all read this
// one table, so a new option is known to each of them at once. The table is
// made once and then only read: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/CamerasFile.h"
#include "cli/Document.h"
#include "cli/Options.h"

namespace cli {

// What an option is, for the cross-checks and the synopsis: a row's flags.
enum OptionFlag : unsigned {
    kRepeats = 1u << 0,        // given again, it adds one more (a sample, a picture)
    kFollows = 1u << 1,        // belongs to the row before it, given after that one
    kCameras = 1u << 2,        // one way of giving the cameras: a form of its own
    kNeeded = 1u << 3,         // needed, unless a cameras file gives it
    kGivesSettings = 1u << 4,  // its file may give what the rows with `fromFile` take
    kWatches = 1u << 5,        // the watch itself
    kWatchTime = 1u << 6,      // a time of the watch: refused without it
    kNotWatching = 1u << 7,    // refused with the watch
    kAlone = 1u << 8,          // answers on its own (--help): a form of its own
};

struct OptionRow {
    const char* name;         // --name
    const char* shortName;    // -x, or null
    const char* placeholder;  // the value's name in --help; null: takes no value
    bool once;                // a second one is refused
    unsigned flags;           // OptionFlag
    const char* help;         // lines as --help prints them, without their indent
    // What the option does with its value (or with being given, for one
    // that takes none); false with `error` set when the value is wrong.
    bool (*apply)(Options* options, const std::string& value, std::string* error);
    // What a cameras file gives in its place when it is not given; null:
    // nothing.
    void (*fromFile)(const CamerasFile& file, Options* options) = nullptr;
    // The help, when it is made, not written.
    std::vector<Block> (*helpMade)() = nullptr;
};

const std::vector<OptionRow>& OptionTable();

// What `row` says in --help.
std::vector<Block> Description(const OptionRow& row);

}  // namespace cli
