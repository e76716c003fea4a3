// How near one camera's matches came to its threshold, day by day, and when
// it last matched: what tells a camera whose view drifts away from its
// samples (leaves, snow, a lamp) before its recordings stop matching at all,
// and a camera whose view stopped (re-aimed, replaced) when a new group of
// unmatched recordings begins at the same time. A watch keeps one per
// camera, over its restarts (in its state file); a value, bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace core {

// One day of a camera's matches.
struct MatchDay {
    // Days since 1970-01-01 (UTC) of the recordings' own times.
    std::int64_t day = 0;
    std::uint32_t matches = 0;
    // The sum over the day's matches of distance / threshold (each below 1).
    double sumNearness = 0;
    // The day's match that came nearest the threshold: its distance /
    // threshold, its nearest distance to any other camera / threshold
    // (infinity where no other camera gave one) and its name as filed, in
    // the camera's folder of the result folder.
    double farthest = 0;
    double farthestToOthers = 0;
    std::string farthestName;
};

class CameraHistory {
public:
    // The days kept: older ones are forgotten as newer come.
    static constexpr std::size_t kDaysKept = 60;

    // A match of a recording made at `at` (seconds since 1970) at
    // `nearness` (distance / threshold) and `toOthers` (the nearest other
    // camera's distance / threshold), filed as `name`. A match of a day
    // older than every day kept, when all are kept, is forgotten.
    void Add(std::int64_t at, double nearness, double toOthers, const std::string& name);
    // A day as a state file kept it, in order after those put before.
    // False (nothing changed) when it is not after them or not whole.
    bool Restore(const MatchDay& day);
    void RestoreLastMatch(std::int64_t at) { lastMatchAt_ = at; }

    // Oldest first.
    const std::deque<MatchDay>& Days() const { return days_; }
    // The time of the latest recording that matched (0: none).
    std::int64_t LastMatchAt() const { return lastMatchAt_; }

private:
    std::deque<MatchDay> days_;
    std::int64_t lastMatchAt_ = 0;
};

// The day of `at` (seconds since 1970, UTC).
std::int64_t DayOf(std::int64_t at);

}  // namespace core
