// The watch's state file, .kestrelsort-watch-state in the result folder:
// what it keeps over its restarts (core/WatchMemory.h; not the recordings'
// prints, which its first scan makes afresh). Written as every file of the
// program is (platform/NewFile.h): made under no name or a hidden one
// through the held result folder's descriptor, flushed, then given its
// name in place of the earlier state, and only of a state this watch read
// or wrote and that is still that very file. Read without following a
// link, looked at before it is opened, and only when it is a plain file of
// the user who runs the watch with no other name, no larger than any the
// watch writes, and whole. Anything else at its
// name is neither read, trusted, replaced nor removed: the watch says so
// and keeps its state in memory only.
//
// Plain calls on the watch's thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/ScanFolders.h"
#include "core/WatchMemory.h"

namespace cli {

inline constexpr char kWatchStateName[] = ".kestrelsort-watch-state";

class WatchStateFile {
public:
    // In the result folder of `folders`, which must outlive this object.
    explicit WatchStateFile(const core::ScanFolders& folders);

    // The state that lies there, into `memory`: false when none does or it
    // cannot be trusted, and then `warning` says why where something lies
    // there (from then on nothing is written).
    bool Load(core::WatchMemory* memory, std::string* warning);
    // Writes `memory` in place of the state there. False with `warning` set
    // the first time it cannot (then in memory only), or a plain false once
    // it was refused before.
    bool Save(const core::WatchMemory& memory, std::string* warning);
    bool InMemoryOnly() const { return refused_; }

private:
    // The warning for a file at its name that is not the watch's: `why`.
    std::string Refuse(const std::string& why);

    const core::ScanFolders& folders_;
    bool refused_ = false;
    bool hasEarlier_ = false;
    struct stat earlier_ {};
    std::string earlierText_;
};

}  // namespace cli
