// How a watch goes: a line for the terminal and the service manager (sorted
// today, waiting, the last error) and a line in the log for each recording
// it settles. Its calls come on the scan's thread.
#pragma once

#include <chrono>
#include <string>

#include "cli/Console.h"
#include "cli/ServiceNotifier.h"
#include "core/ScanObserver.h"

namespace cli {

class WatchStatus : public core::ScanObserver {
public:
    // Both must outlive it.
    WatchStatus(Console& console, ServiceNotifier& notifier);

    // Something went wrong that is not a recording's: the last error.
    void Failed(const std::string& why);
    void OnEntry(const core::EntryOutcome& outcome) override;
    // A sample that gives nothing now, which the watch goes on without: the
    // last error until something else goes wrong.
    void OnSampleKept(int position, const std::string& label, const std::string& path,
                      playerapi::FrameStatus why, std::int64_t readAt) override;
    // The scan waits for more, with `waiting` entries not yet complete; the
    // first time, what lay there is sorted: ready.
    void Idle(int waiting);
    // Proposals that wait for the administrator, as `what` says ("": none
    // wait, the cameras were read again).
    void ProposalsWait(const std::string& what);

private:
    void CountSorted();
    // The figures on the terminal at once; to the service manager when the
    // watch waits, or at most once a second while recordings keep coming: a
    // message for each of thousands would only keep it busy.
    void Show(bool waits);

    Console& console_;
    ServiceNotifier& notifier_;
    bool ready_ = false;
    int day_;
    int sortedToday_ = 0;
    int waiting_ = 0;
    std::string lastError_;
    std::string proposals_;
    std::string told_;  // the status the service manager has
    std::chrono::steady_clock::time_point toldAt_;
};

}  // namespace cli
