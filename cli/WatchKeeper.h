// What a watch keeps of what it sees, for its proposals: the recordings it
// left (cli/LeftoverCollector.h), each camera's history of matches (core/
// CameraHistory.h), the names it proposed and when, each camera's drift
// proposed last, and when it last made proposals; restored from and turned into its state
// (core/WatchMemory.h). It follows every scan of the watch and hands each call on to the watch's
// own follower.
//
// Its calls come on the watch's thread, the scans' calls among them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/LeftoverCollector.h"
#include "core/Proposals.h"
#include "core/ScanObserver.h"
#include "core/WatchMemory.h"
#include "core/rules/MatchingRule.h"
#include "platform/FileVersion.h"
#include "platform/Folder.h"

namespace cli {

class WatchKeeper : public core::ScanObserver {
public:
    // `next` follows the scans after it and must outlive it.
    explicit WatchKeeper(core::ScanObserver& next);

    // What an earlier watch kept (its leftovers' prints come again with
    // the first scan, which examines them anew).
    void Restore(core::WatchMemory memory);
    // The cameras are read again under `rule`: their pictures come anew
    // with the next scan, which examines every leftover again.
    void StartScan(const core::MatchingRule& rule);

    void OnSample(int position, const std::string& label, const std::string& path,
                  const core::Picture* picture) override;
    void OnSamplePicture(int position, const std::string& label, const std::string& path,
                         const core::Picture* picture) override;
    void OnSampleKept(int position, const std::string& label, const std::string& path,
                      playerapi::FrameStatus why, std::int64_t readAt) override;
    void OnEntry(const core::EntryOutcome& outcome) override;

    // The leftovers no longer in `scanFolder` as they were examined (moved
    // away, removed, written anew) forgotten, and the names proposed that no
    // longer lie there.
    void ForgetGone(const platform::Folder& scanFolder);
    const LeftoverCollector& Collector() const { return collector_; }
    // Of `proposals` of the leftovers, those not proposed already.
    std::vector<core::Proposal> NotYetProposed(const std::vector<core::Proposal>& proposals) const;
    // The drift proposals (core/Drift.h) of the cameras the last scan
    // showed, under `threshold`, that are due at `now` (core::DriftDue), in
    // camera order.
    std::vector<core::Proposal> Drifts(double threshold, std::int64_t now) const;
    // The last match of each camera the last scan showed, in camera order:
    // its history's where that knows one (the watch's own record, kept over
    // its restarts), else what the result folder `result` tells (cli/
    // LastMatches.h), so that a watch that has kept nothing yet is not blind.
    std::vector<core::LastMatch> LastMatches(const platform::Folder& result) const;
    // Proposals were made at `at` (seconds since 1970), `made` of them.
    void Proposed(std::int64_t at, const std::vector<core::Proposal>& made);
    // When proposals were last made (0: never, by this watch or one before).
    std::int64_t ProposedAt() const { return memory_.proposedAt; }
    // Whether anything changed since the last call of Memory.
    bool Changed() const { return changed_; }
    // All of it, as the state file keeps it.
    core::WatchMemory Memory();

private:
    core::ScanObserver& next_;
    const core::MatchingRule* rule_ = nullptr;
    LeftoverCollector collector_;
    // Of the memory, the leftovers are those of the collector when it is
    // asked for; each leftover's first sighting, by name, is kept here.
    core::WatchMemory memory_;
    std::map<std::string, core::KeptLeftover> seen_;
    bool changed_ = false;
};

}  // namespace cli
