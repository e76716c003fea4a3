// How a cameras file (CamerasFile.h) joins the settings of the command line:
// its cameras come first, and each of its settings stands for the option of
// the table's row that takes it (OptionTable.h, a row's `fromFile`) where
// that option was not given. Pure functions: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/CamerasFile.h"
#include "cli/Options.h"

namespace cli {

// Puts the cameras of `file` in the place of those an earlier reading of the
// cameras file gave `options` (first, before the --sample ones, which stay).
// Only the cameras: the settings of a watch under way stay as they are.
// False with `error` set, and `options` as it was, when no camera would be
// left to sort by.
bool ApplyCamerasFile(const CamerasFile& file, Options* options, std::string* error);

// Reads the cameras file `options` names: its settings stand where the
// command line gave none (`given`: for each row of the option table, in its
// order, whether it was given), and its cameras go first. False with
// `error` set when the file cannot be read or leaves no camera.
bool UseCamerasFile(const std::vector<bool>& given, Options* options, std::string* error);

}  // namespace cli
