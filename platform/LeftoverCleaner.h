// Removes what an earlier run left in a folder (a crash before its file was
// placed) and can prove its own by the record it made first (platform/
// OwnRecord.h); nothing is ever removed by a name's prefix alone.
//
// Plain calls on the calling thread; a folder descriptor is borrowed for the
// call.
#pragma once

#include <string>

namespace platform {

// Removes from `folder` the hidden files, placeholders and links that an earlier
// run left (a crash before it was placed) and whose records prove them its
// own: the name a record gives, a regular file of one link owned by this
// user or by the owner it was to be given, holding the record's tag at its
// start, or its full size starting with the head the record learnt, or
// being the very file the record names (device and inode), or a symbolic
// link of that user or owner leading exactly where its record says; none
// that a running NewFile, NewLink or placement still holds (a lock).
// Records that no longer vouch for anything go too. Returns how many
// entries went.
int RemoveLeftoverTemporaries(const std::string& folder);
int RemoveLeftoverTemporaries(int folderFd);

}  // namespace platform
