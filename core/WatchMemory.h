// What a watch keeps over its restarts: each camera's history of matches
// (core/CameraHistory.h), by its folder's name; each recording it left that
// still lies in the scan folder (its name, size and time, when it was first
// seen, its distances to the cameras); the names already proposed and when;
// each camera's drift last proposed; and when proposals were last made. Not the recordings' prints:
// they are the matching rule's own, and every watch examines all that lies in the scan folder again
// when it starts, so its first scan makes them afresh.
//
// Written as a text of lines of our own (names escaped, one a line), read
// back only when it is whole: a text malformed, cut short or too large is
// refused with the reason, never trusted in part. Every list is bounded.
// Values and plain functions; safe from any thread on values of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/CameraHistory.h"
#include "core/Proposals.h"

namespace core {

// A recording the watch left, as it keeps it between two runs.
struct KeptLeftover {
    std::string name;
    std::int64_t size = 0;
    std::int64_t modified = 0;   // nanoseconds since 1970
    std::int64_t firstSeen = 0;  // seconds since 1970
    std::vector<double> distances;
};

// A camera's drift as it was last proposed (core/Drift.h): when, and the
// match proposed, by its day and its name as filed.
struct DriftProposed {
    std::int64_t at = 0;  // seconds since 1970
    std::int64_t day = 0;
    std::string name;
};

struct WatchMemory {
    static constexpr std::size_t kMostLeftovers = 1000;
    static constexpr std::size_t kMostProposed = 4000;
    static constexpr std::size_t kMostCameras = 1000;
    static constexpr std::size_t kLongestName = 4096;
    // The whole text, at most: with the lists above it stays well below
    // this unless names are long, and then the lists are cut to fit.
    static constexpr std::size_t kLargestText = 4 * 1024 * 1024;

    std::map<std::string, CameraHistory> cameras;  // by camera folder name
    std::vector<KeptLeftover> leftovers;
    std::map<std::string, std::int64_t> proposed;  // name: when it was proposed
    // By camera folder name, as `cameras`; one a camera, so as bounded.
    std::map<std::string, DriftProposed> drifts;
    std::int64_t proposedAt = 0;  // proposals last made (0: never)
};

// The first line of every such text: what it is and its version.
inline constexpr char kWatchMemoryHeader[] = "kestrelsort watch state 1";

// `memory` as text, cut to kLargestText: whatever would go beyond it (the
// latest proposed names first, then leftovers) is left out.
std::string WatchMemoryText(const WatchMemory& memory);
// `text` read back into `memory` when it is a whole text of
// WatchMemoryText's; false with `why` set, and `memory` untouched, if not.
bool ReadWatchMemory(const std::string& text, WatchMemory* memory, std::string* why);

// Whether the drift `proposal` of the camera `camera` is to be made at `now`
// (seconds since 1970), by what `drifts` says was proposed before: always
// when the camera's drift was never proposed; else only once its match is
// of a later day than the one proposed and kRecentDays days have passed
// since, so that the days it is judged on are those after the earlier
// proposal (taken or not), not the ones that made it.
bool DriftDue(const Proposal& proposal, const std::string& camera,
              const std::map<std::string, DriftProposed>& drifts, std::int64_t now);

// Of `proposals` (of `leftovers`), those to make: a group whose recordings
// are mostly those proposed before was proposed already and waits; one
// with at least half of its recordings new since is proposed again.
std::vector<Proposal> NotYetProposed(const std::vector<Proposal>& proposals,
                                     const std::vector<Leftover>& leftovers,
                                     const std::map<std::string, std::int64_t>& proposed);

}  // namespace core
