// Where a scan's entries come from when it does not list its folder once: a
// folder watched hands over each recording once it is complete, for as long
// as the watch goes on.
//
// Both calls come on the scan's thread. The scan takes what Next gives until
// it gives nothing, settles everything it took, then calls Wait.
#pragma once

#include <string>

namespace core {

class EntrySource {
public:
    struct Entry {
        std::string name;
        std::string fullPath;  // the scan folder's path, '/', and the name
    };

    virtual ~EntrySource() = default;
    // The next entry ready to be examined, without waiting; false when
    // none is ready now.
    virtual bool Next(Entry* entry) = 0;
    // Waits until entries may be ready; false when the scan is to end.
    virtual bool Wait() = 0;
    // An entry handed over whose move failed for a reason outside it (the
    // result disk full or read-only, a right missing, its name taken in the
    // camera's folder): handed again later, though it has not changed, once
    // whatever stood in the way may be gone.
    virtual void TryAgainLater(const std::string& name) { (void)name; }
};

}  // namespace core
