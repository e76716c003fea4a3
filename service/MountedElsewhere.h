// The other places a folder is reached at through the mounts of its disk.
//
// A folder mounted again elsewhere (`mount --bind /etc /srv/x`, or the root
// disk mounted a second time at /mnt/root) is one folder under two paths:
// a service given one path to write in writes in the other. Links are seen
// in the path; mounts only in the kernel's table of them, read here.
//
// Called from one thread; it holds nothing between calls.
#pragma once

#include <string>
#include <vector>

namespace service {

// The other paths (absolute, normalised; "" for the root folder) at which
// `path` (absolute, normalised with its links followed; "" for the root
// folder; the part that does not exist yet is taken as it is written) is
// reached through the other mounts of its file system that show as much of
// it as its own mount or more: the place of a folder mounted again, not the
// places it was mounted to. False when the table of mounts cannot be read.
bool MountedElsewhere(const std::string& path, std::vector<std::string>* others);

}  // namespace service
