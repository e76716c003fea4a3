/*
 * Stands between a scan and the next observer. Each sample and entry event goes to the
 * LeftoverCollector and is then passed on to next_, while the keeper builds what the watch keeps
 * over restarts. seen_ holds each leftover's first sighting and distances by name. memory_ holds
 * each camera's match history, the proposed leftovers and the drift records. Restore loads this
 * state and Memory hands it back for saving. StartScan comes before each scan. ForgetGone then
 * prunes what left the scan folder before NotYetProposed, Drifts and LastMatches are asked, and
 * Proposed records what was written.
 */
#include "cli/WatchKeeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "cli/LastMatches.h"
#include "core/Drift.h"

namespace cli {

// next_ is held by reference and must outlive the keeper; each event reaches it after the keeper
// has taken what it needs.
WatchKeeper::WatchKeeper(core::ScanObserver& next) : next_(next) {}

void WatchKeeper::Restore(core::WatchMemory memory) {
    for (core::KeptLeftover& kept : memory.leftovers) {
        // Restored leftovers move into seen_, keyed by name. The name is copied first so the key
        // is not taken from a leftover being moved. memory_ keeps none of them, and Memory
        // rebuilds the list from seen_.
        std::string name = kept.name;
        seen_[name] = std::move(kept);
    }
    memory.leftovers.clear();
    memory_ = std::move(memory);
}

void WatchKeeper::StartScan(const core::MatchingRule& rule) {
    // The rule is kept for OnEntry, which scales distances by its threshold. Cameras and leftovers
    // are cleared because each scan reports them afresh, while seen_ and memory_ carry over.
    rule_ = &rule;
    collector_.ForgetCameras();
    collector_.ForgetLeftovers();
}

void WatchKeeper::OnSample(int position, const std::string& label, const std::string& path,
                           const core::Picture* picture) {
    collector_.OnSample(position, label, path, picture);
    next_.OnSample(position, label, path, picture);
}

void WatchKeeper::OnSamplePicture(int position, const std::string& label, const std::string& path,
                                  const core::Picture* picture) {
    collector_.OnSamplePicture(position, label, path, picture);
    next_.OnSamplePicture(position, label, path, picture);
}

void WatchKeeper::OnSampleKept(int position, const std::string& label, const std::string& path,
                               playerapi::FrameStatus why, std::int64_t readAt) {
    // A kept sample gives the collector no picture, so it is only passed on.
    next_.OnSampleKept(position, label, path, why, readAt);
}

void WatchKeeper::OnEntry(const core::EntryOutcome& outcome) {
    // The collector takes the entry first, so VersionOf below answers for the name as this entry
    // left it.
    collector_.OnEntry(outcome);
    changed_ = true;
    const LeftoverCollector::Version version = collector_.VersionOf(outcome.name);
    // A size that is not negative means the collector has a version of this name; without one, the
    // name's sighting is dropped.
    if (version.size >= 0) {
        // A leftover seen before, as it was then, keeps its first sighting.
        core::KeptLeftover& seen = seen_[outcome.name];
        // The first sighting resets when the record is new or the file's size or modification time
        // differs. The distances are replaced on every entry.
        if (seen.name.empty() || seen.size != version.size || seen.modified != version.modified) {
            seen.name = outcome.name;
            seen.size = version.size;
            seen.modified = version.modified;
            seen.firstSeen = ::time(nullptr);
        }
        seen.distances = outcome.distances;
    } else {
        seen_.erase(outcome.name);
    }
    // Only a recording actually moved, examined and with a distance for its match adds to its
    // camera's history. The cast of match is used only after filed has shown match is not
    // negative.
    const bool filed =
        outcome.match >= 0 && outcome.move && outcome.move->result == platform::MoveResult::Moved;
    const auto match = static_cast<std::size_t>(outcome.match);
    if (filed && rule_ != nullptr && match < outcome.distances.size() && outcome.examined) {
        const double threshold = rule_->Threshold();
        // Scaled by the threshold, 1 is the threshold itself. toOthers is the nearest scaled
        // distance to any other sample, skipping NaN, and stays infinite when there is none. With
        // threshold 10 and distances {4, 12, NaN} matched at 0, the history gets 0.4 and 1.2.
        double toOthers = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < outcome.distances.size(); ++i) {
            if (i != match && !std::isnan(outcome.distances[i])) {
                toOthers = std::min(toOthers, outcome.distances[i] / threshold);
            }
        }
        // A camera's folder is named after it; the recording keeps its name
        // there.
        memory_.cameras[outcome.matchLabel].Add(outcome.examined->Marked().modified.tv_sec,
                                                outcome.distances[match] / threshold, toOthers,
                                                outcome.name);
    }
    next_.OnEntry(outcome);
}

void WatchKeeper::ForgetGone(const platform::Folder& scanFolder) {
    // A name lies in the folder only when it is a regular file itself; a link there counts as
    // absent.
    const auto lies = [&](const std::string& name) {
        struct stat info {};
        return ::fstatat(scanFolder.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode);
    };
    // A leftover is still there only as the very file examined: the same
    // file, size, times (of its inode too) and first bytes. A file of
    // another's renamed over it, or written into it with its times put
    // back, is not the recording whose picture was grouped.
    std::vector<std::string> gone;
    // A leftover that was never examined, is no longer there, or has changed is forgotten by the
    // collector.
    for (const core::Leftover& leftover : collector_.Leftovers()) {
        const std::optional<platform::FileVersion> now =
            platform::FileVersion::Of(scanFolder, leftover.name);
        if (!now || !leftover.examined || !now->Unchanged(*leftover.examined)) {
            gone.push_back(leftover.name);
        }
    }
    // Names are gathered first and forgotten afterwards, so the leftovers are not changed while
    // they are walked.
    for (const std::string& name : gone) collector_.Forget(name);
    // What an earlier watch left that the scans since have not found again.
    for (auto it = seen_.begin(); it != seen_.end();) {
        // This runs after the forgetting above, so a leftover just forgotten loses its sighting
        // too.
        it = collector_.VersionOf(it->first).size >= 0 ? std::next(it) : seen_.erase(it);
    }
    for (auto it = memory_.proposed.begin(); it != memory_.proposed.end();) {
        // A proposed name is kept only while a regular file of that name lies in the scan folder,
        // so this record cannot outgrow what is there.
        it = lies(it->first) ? std::next(it) : memory_.proposed.erase(it);
    }
    changed_ = changed_ || !gone.empty();
}

std::vector<core::Proposal> WatchKeeper::NotYetProposed(
    const std::vector<core::Proposal>& proposals) const {
    return core::NotYetProposed(proposals, collector_.Leftovers(), memory_.proposed);
}

std::vector<core::Proposal> WatchKeeper::Drifts(double threshold, std::int64_t now) const {
    std::vector<core::Proposal> due;
    const std::vector<LeftoverCollector::CameraShown>& cameras = collector_.Cameras();
    // Each camera shown in this scan is looked up by label; one with no history is skipped. A
    // proposed drift is returned only when DriftDue allows it, given the drifts already recorded
    // and now.
    for (std::size_t camera = 0; camera < cameras.size(); ++camera) {
        const auto history = memory_.cameras.find(cameras[camera].label);
        if (history == memory_.cameras.end()) continue;
        std::optional<core::Proposal> drift =
            core::ProposeDrift(history->second, static_cast<int>(camera), threshold);
        if (drift && core::DriftDue(*drift, cameras[camera].label, memory_.drifts, now)) {
            due.push_back(std::move(*drift));
        }
    }
    return due;
}

std::vector<core::LastMatch> WatchKeeper::LastMatches(const platform::Folder& result) const {
    const std::vector<LeftoverCollector::CameraShown>& cameras = collector_.Cameras();
    std::vector<std::string> unknown(cameras.size());
    std::vector<core::LastMatch> last(cameras.size());
    bool anyUnknown = false;
    for (std::size_t camera = 0; camera < cameras.size(); ++camera) {
        const auto history = memory_.cameras.find(cameras[camera].label);
        // A history without a time is no record of a match; the folder
        // may hold one filed before this watch kept anything.
        if (history != memory_.cameras.end() && history->second.LastMatchAt() > 0) {
            last[camera] = history->second.LastMatchAt();
        } else {
            unknown[camera] = cameras[camera].label;
            anyUnknown = true;
        }
    }
    // When every camera has a time from its history, the result folder is not read at all.
    if (!anyUnknown) return last;
    // An empty name is no folder's: it stays unknown, and is read by none.
    const std::vector<core::LastMatch> filed = LastMatchesIn(result, unknown);
    // The folder's answers, one for each camera in the same order, replace only the unknown ones,
    // so a kept history time always stands.
    for (std::size_t camera = 0; camera < cameras.size(); ++camera) {
        if (!unknown[camera].empty()) last[camera] = filed[camera];
    }
    return last;
}

void WatchKeeper::Proposed(std::int64_t at, const std::vector<core::Proposal>& made) {
    // at is stored even when made is empty, so ProposedAt moves on after every round of proposing.
    memory_.proposedAt = at;
    for (const core::Proposal& proposal : made) {
        // A drift is remembered under its camera's label with its day and name, for DriftDue to
        // weigh next time. An index outside this scan's cameras is skipped.
        if (proposal.kind == core::Proposal::Kind::Drift) {
            const auto camera = static_cast<std::size_t>(proposal.camera);
            if (camera < collector_.Cameras().size()) {
                memory_.drifts[collector_.Cameras()[camera].label] = {at, proposal.matchDay,
                                                                      proposal.matchName};
            }
            continue;
        }
        // Members are indexes into the collector's current leftovers, so this must be called
        // before those change; each member's name is stamped with at.
        for (const std::size_t member : proposal.members) {
            memory_.proposed[collector_.Leftovers()[member].name] = at;
        }
    }
    changed_ = true;
}

core::WatchMemory WatchKeeper::Memory() {
    // Taking the memory clears changed_, so Changed stays false until the next entry, forgotten
    // leftover or proposal.
    changed_ = false;
    core::WatchMemory memory = memory_;
    // Leftovers are listed in the collector's order with their sightings, followed by the restored
    // ones the collector has no version of yet.
    for (const core::Leftover& leftover : collector_.Leftovers()) {
        const auto seen = seen_.find(leftover.name);
        if (seen != seen_.end()) memory.leftovers.push_back(seen->second);
    }
    // Restored ones the first scan has not looked at yet stay as they were.
    for (const auto& [name, kept] : seen_) {
        if (collector_.VersionOf(name).size < 0) memory.leftovers.push_back(kept);
    }
    return memory;
}

}  // namespace cli
