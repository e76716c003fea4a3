// What kestrelsort-cli checks before it creates or moves anything: the scan
// folder, the samples, the report's place and the result folder. Each check
// says what is wrong on the console and returns the exit status that tells
// it, or kFinished. None of them blocks (a FIFO is looked at, never opened
// for reading), and only the last two create anything: the result folder
// and the contact sheets' folder.
#pragma once

#include "cli/Console.h"
#include "cli/Options.h"
#include "core/ScanFolders.h"

#include <string>

namespace cli {

int CheckScanFolder(const Options& options, Console& console);
// Whether another scan holds the scan folder or the result folder (when it
// exists) now, so that a second scan ends before its samples are read. The
// scan itself holds them; this only looks.
int CheckFoldersFree(const Options& options, Console& console);
// What the console says of a folder another scan holds; `what` names it.
std::string BusyFolderMessage(const std::string& what, const std::string& folder);
// Needs the player library loaded. kInterrupted, unsaid, when a stop cut
// an open short. For a watch, a sample (or another picture of a camera)
// that lies in the scan folder, or is a link to a file there, is refused
// (kUsage): the watch would sort it away from under its own cameras.
int CheckSamples(const Options& options, Console& console);
int CheckReport(const Options& options, Console& console);
// Claims the scan folder and the result folder into `folders` for the
// scan (core/ScanFolders.h): the result folder made when missing (its last
// part alone), except on a dry run, and checked for writing on the folder
// held.
int CheckResultFolder(const Options& options, Console& console, core::ScanFolders* folders);
// Whether contact sheets can be drawn where asked (a font with the Chinese
// characters, a place that is not in the scan folder); `font` gets the
// font's file.
int CheckContactSheets(const Options& options, Console& console, std::string* font);
// Creates the contact sheets' folder with its parents, also on a dry run.
int MakeSheetFolder(const Options& options, Console& console);

}  // namespace cli
