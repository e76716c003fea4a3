/*
 * Keeps a camera's daily match tallies in a deque ordered by day, oldest first, and never longer
 * than kDaysKept. Add finds or inserts the recording's day, then updates its count, nearness sum
 * and farthest match. Restore only appends days from a state file in strictly rising order.
 */
#include "core/CameraHistory.h"

#include <algorithm>
#include <cmath>

namespace core {

// For example, -1 gives -((1 + 86399) / 86400) = -1, and 86399 gives 0.
std::int64_t DayOf(std::int64_t at) {
    // Floor, not truncation: a time before 1970 is of the day before.
    return at >= 0 ? at / 86400 : -((-at + 86399) / 86400);
}

void CameraHistory::Add(std::int64_t at, double nearness, double toOthers,
                        const std::string& name) {
    if (!std::isfinite(nearness)) return;
    lastMatchAt_ = std::max(lastMatchAt_, at);
    const std::int64_t day = DayOf(at);
    // Recordings come in nearly in order; a late one finds its day.
    auto it = std::find_if(days_.begin(), days_.end(),
                           [&](const MatchDay& kept) { return kept.day >= day; });
    if (it == days_.end() || it->day != day) {
        // When the history is full, a day older than every kept one would be dropped at once, so
        // the match is not counted.
        if (days_.size() >= kDaysKept && it == days_.begin()) return;
        MatchDay fresh;
        fresh.day = day;
        it = days_.insert(it, fresh);
        // pop_front invalidates every deque iterator, so the new day is looked up again. It was
        // not at the front, so it is still there.
        if (days_.size() > kDaysKept) {
            days_.pop_front();
            it = std::find_if(days_.begin(), days_.end(),
                              [&](const MatchDay& kept) { return kept.day == day; });
        }
    }
    ++it->matches;
    it->sumNearness += nearness;
    if (it->matches == 1 || nearness > it->farthest) {
        it->farthest = nearness;
        it->farthestToOthers = toOthers;
        it->farthestName = name;
    }
}

bool CameraHistory::Restore(const MatchDay& day) {
    if (day.matches == 0 || !std::isfinite(day.sumNearness) || !std::isfinite(day.farthest)) {
        return false;
    }
    // Days must rise strictly, so a duplicate day or one out of order is refused.
    if (!days_.empty() && days_.back().day >= day.day) return false;
    days_.push_back(day);
    if (days_.size() > kDaysKept) days_.pop_front();
    return true;
}

}  // namespace core
