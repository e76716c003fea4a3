// The drop-ins that open a watch service's folders to it.
//
// The watch runs as kestrelsort-watch@NAME.service with its configuration in
// CONFIG/NAME.toml (a cameras file that also names the scan folder, the
// result folder and perhaps a report), on a file system that the unit makes
// read-only but for what its drop-in lists. At boot and at each
// `systemctl daemon-reload`, systemd's generator step reads every
// configuration and writes
//
//     OUTPUT/kestrelsort-watch@NAME.service.d/50-folders.conf
//
// listing the scan folder, the result folder and, for a report that lies
// outside the result folder, the folder the file names in report-folder, in
// ReadWritePaths=. What is opened there the service may write anywhere in,
// as root, so the system's own folders, a folder of others' folders (/home,
// /var, /srv themselves) and the configuration folder (where a relative
// path leads) are refused, also where a link leads to them and where a
// mount shows them again at another place. A configuration
// that cannot be used (a name systemd does not take as it stands, a file the
// watch would refuse, a folder refused or that systemd cannot be given, a
// file that a user other than root may change, who would then choose what
// root's service writes in) gets
// no drop-in and a line for each reason instead; nothing stops the others.
// Nothing is written outside OUTPUT: each file is created there
// exclusively, never through a link, and complete before it has its name.
//
// Called from one thread; it holds nothing between calls.
#pragma once

#include <string>
#include <vector>

namespace service {

// The template unit's name before its '@'.
inline constexpr char kWatchUnitPrefix[] = "kestrelsort-watch";

// Writes the drop-in of every NAME.toml in `configFolder` (in the order of
// the names' bytes) into `outputFolder`. Returns a line for each file left
// out, saying why; a missing `configFolder` is no fault (no service is set up).
std::vector<std::string> WriteDropIns(const std::string& configFolder,
                                      const std::string& outputFolder);

}  // namespace service
