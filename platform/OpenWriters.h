// Whether another process is still writing a file, where the kernel can
// tell: a read lease on a file cannot be had while anyone holds it open for
// writing.
#pragma once

#include <string>

namespace platform {

enum class Writers {
    None,     // nobody holds it open for writing
    Some,     // someone does: it is not complete
    Unknown,  // the kernel cannot tell (a network disk, a file of another
              // owner without the right to lease it, no regular file)
};

// The writers of the entry `name` of the folder open as `folderFd`, looked
// at without following a link and without waiting; the entry is opened for
// reading only when it is a regular file, and closed again at once.
Writers WritersOf(int folderFd, const std::string& name);

}  // namespace platform
