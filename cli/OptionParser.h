// Reads kestrelsort-cli's command line into its settings, by the option
// table (OptionTable.h), and the cameras file it names (CamerasFileMerge.h).
// A pure function of its arguments and that file: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/Options.h"

namespace cli {

// Reads `arguments` (without the program's name). False with `error` set
// when they do not make a command.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

}  // namespace cli
