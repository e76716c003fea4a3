/*
 * Keeps only days with at least kFewestMatchesADay matches. It compares the median mean nearness
 * of the last kRecentDays with that of up to kEarliestDays before them, and requires each of the
 * last kDaysInARow days to reach kDriftNearness. If all of that holds, it proposes the newest
 * recent day's farthest match that lies far enough from other cameras.
 */
#include "core/Drift.h"

#include <algorithm>
#include <vector>

namespace core {

namespace {

// matches is never zero here: only days with at least kFewestMatchesADay matches are passed in.
double Mean(const MatchDay& day) { return day.sumNearness / day.matches; }

double MedianMean(std::vector<const MatchDay*>::const_iterator from,
                  std::vector<const MatchDay*>::const_iterator to) {
    std::vector<double> means;
    for (auto it = from; it != to; ++it) means.push_back(Mean(**it));
    std::sort(means.begin(), means.end());
    const std::size_t half = means.size() / 2;
    // For example, the means 0.6, 0.7, 0.8 and 0.9 give half = 2 and a median of (0.7 + 0.8) / 2 =
    // 0.75.
    return means.size() % 2 == 1 ? means[half] : (means[half - 1] + means[half]) / 2;
}

}  // namespace

std::optional<Proposal> ProposeDrift(const CameraHistory& history, int camera, double threshold) {
    std::vector<const MatchDay*> days;
    for (const MatchDay& day : history.Days()) {
        if (day.matches >= kFewestMatchesADay) days.push_back(&day);
    }
    if (days.size() < kRecentDays + kFewestEarliestDays) return std::nullopt;
    const auto recent = days.end() - static_cast<std::ptrdiff_t>(kRecentDays);
    // With 20 days kept, recent starts at index 13, so the earliest range is min(14, 13) = 13 days
    // and never overlaps the recent ones.
    const auto earliestEnd =
        days.begin() + static_cast<std::ptrdiff_t>(std::min(
                           kEarliestDays, static_cast<std::size_t>(recent - days.begin())));
    const double now = MedianMean(recent, days.end());
    const double was = MedianMean(days.begin(), earliestEnd);
    if (now < kDriftNearness || now < was + kDriftRise) return std::nullopt;
    for (auto it = days.end() - static_cast<std::ptrdiff_t>(kDaysInARow); it != days.end(); ++it) {
        if (Mean(**it) < kDriftNearness) return std::nullopt;
    }
    // Walks the recent days backwards, so the newest qualifying day is proposed.
    for (auto it = days.end(); it != recent;) {
        const MatchDay& day = **--it;
        // The negated >= also rejects NaN.
        if (day.farthestName.empty() || !(day.farthestToOthers >= kSafeFromOthers)) continue;
        Proposal proposal;
        proposal.kind = Proposal::Kind::Drift;
        proposal.camera = camera;
        proposal.distance = day.farthest * threshold;
        proposal.recentNearness = now;
        proposal.earliestNearness = was;
        proposal.matchName = day.farthestName;
        proposal.toOthers = day.farthestToOthers;
        proposal.matchDay = day.day;
        return proposal;
    }
    return std::nullopt;
}

}  // namespace core
