/*
 * Turns recordings that matched no camera into proposals. GroupLeftovers orders them by name and
 * clusters them as a discovery would. Propose then keeps groups of at least kFewestForProposal,
 * picks the most central member through MostCentral, and takes each camera's median distance over
 * the group through Median to choose between a new camera and a further picture of one camera. For
 * a new camera, FirstTime and StoppedCamera name the single camera whose last match came shortly
 * before the group began. No state is kept between calls; everything works on the vectors passed
 * in.
 */
#include "core/Proposals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace core {

namespace {

// The median of the distances that are numbers; NaN when none is.
double Median(std::vector<double> values) {
    // NaN entries are dropped before sorting, since a NaN breaks the ordering sort needs; for
    // example {0.2, NaN, 0.4, 0.1} leaves {0.1, 0.2, 0.4}, whose median is 0.2.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](double value) { return std::isnan(value); }),
                 values.end());
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    // An even count averages the two middle values: {0.1, 0.3} gives 0.2.
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Needs `members` non-empty, since front() is read before the loop; Propose calls it only on
// groups of at least kFewestForProposal.
std::size_t MostCentral(const std::vector<Leftover>& leftovers,
                        const std::vector<std::size_t>& members) {
    // When any member was decided by its first picture, members decided by a later picture are
    // never chosen; when every member was decided later, all compete.
    const bool anyFirst = std::any_of(members.begin(), members.end(), [&](std::size_t at) {
        return !leftovers[at].print.OfLaterPicture();
    });
    std::size_t best = members.front();
    double least = std::numeric_limits<double>::infinity();
    for (const std::size_t candidate : members) {
        if (anyFirst && leftovers[candidate].print.OfLaterPicture()) continue;
        double sum = 0;
        for (const std::size_t other : members) {
            const double distance =
                Fingerprint::Distance(leftovers[other].print, leftovers[candidate].print);
            // A NaN distance counts as 1e9, so a candidate that cannot be compared with some
            // member loses to one that can, yet the sum stays finite and the first eligible
            // candidate still replaces the initial choice.
            sum += std::isnan(distance) ? 1e9 : distance;
        }
        // Strictly less: of equally central ones the earlier name.
        if (sum < least) {
            least = sum;
            best = candidate;
        }
    }
    return best;
}

}  // namespace

std::optional<std::int64_t> FirstTime(const std::vector<Leftover>& leftovers,
                                      const std::vector<std::size_t>& members) {
    // One member without a time makes the answer unknown; an empty member list also gives none, as
    // `first` is never set.
    std::optional<std::int64_t> first;
    for (const std::size_t at : members) {
        const std::optional<std::int64_t>& modified = leftovers[at].modified;
        if (!modified.has_value()) return std::nullopt;
        if (!first.has_value() || *modified < *first) first = modified;
    }
    return first;
}

int StoppedCamera(std::optional<std::int64_t> firstAt, const std::vector<LastMatch>& lastMatches) {
    // With firstAt 100000, a camera last matched at 20000 (80000 seconds before, within
    // kStoppedWithin) counts; one at 10000 (90000 before) or at 120000 (after) does not.
    if (!firstAt.has_value()) return -1;
    int stopped = -1;
    for (std::size_t camera = 0; camera < lastMatches.size(); ++camera) {
        const LastMatch& last = lastMatches[camera];
        // Returns at once, even when a candidate was already found.
        if (!last.has_value()) return -1;
        // Never matched: no view of it stopped.
        if (*last == 0) continue;
        if (*last > *firstAt || *firstAt - *last > kStoppedWithin) continue;
        // A second candidate means the stop cannot be pinned on one camera.
        if (stopped >= 0) return -1;
        stopped = static_cast<int>(camera);
    }
    return stopped;
}

std::vector<std::vector<std::size_t>> GroupLeftovers(const MatchingRule& rule,
                                                     const std::vector<Leftover>& leftovers) {
    // Positions are sorted by name, stably, so equal names keep their order in `leftovers`; groups
    // hold these positions, not names.
    std::vector<std::size_t> order(leftovers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return leftovers[a].name < leftovers[b].name;
    });
    // As a discovery does: each group's first recording is its sample, and
    // a recording joins the nearest group within the threshold.
    std::vector<CameraPictures> leaders;
    std::vector<std::vector<std::size_t>> groups;
    for (const std::size_t at : order) {
        const Fingerprint& print = leftovers[at].print;
        // Flat or pictureless prints join no group.
        if (!print.CanMatch()) continue;
        // `leaders` and `groups` grow together, so the index NearestMatch gives into leaders is
        // the group's index; each leader is only the group's first member.
        const int group = NearestMatch(rule, CameraDistances(print, leaders));
        if (group >= 0) {
            groups[static_cast<std::size_t>(group)].push_back(at);
            continue;
        }
        leaders.push_back({print});
        groups.push_back({at});
    }
    return groups;
}

std::vector<Proposal> Propose(const MatchingRule& rule, const std::vector<Leftover>& leftovers,
                              std::size_t cameraCount, const std::vector<LastMatch>& lastMatches) {
    // Cameras missing from `lastMatches` are padded as unknown, which makes StoppedCamera answer
    // -1 for every group.
    std::vector<LastMatch> known = lastMatches;
    known.resize(std::max(known.size(), cameraCount));
    std::vector<Proposal> proposals;
    for (std::vector<std::size_t>& members : GroupLeftovers(rule, leftovers)) {
        if (members.size() < kFewestForProposal) continue;
        Proposal proposal;
        proposal.members = std::move(members);
        proposal.best = MostCentral(leftovers, proposal.members);
        for (const std::size_t at : proposal.members) {
            proposal.toBest.push_back(
                Fingerprint::Distance(leftovers[at].print, leftovers[proposal.best].print));
        }
        // The group's distance to each camera, and how many are near.
        int nearCameras = 0;
        for (std::size_t camera = 0; camera < cameraCount; ++camera) {
            std::vector<double> distances;
            for (const std::size_t at : proposal.members) {
                const std::vector<double>& to = leftovers[at].distances;
                // A member with fewer distances than cameras counts as NaN for the rest, and
                // Median drops those.
                distances.push_back(camera < to.size() ? to[camera]
                                                       : std::numeric_limits<double>::quiet_NaN());
            }
            const double median = Median(distances);
            if (std::isnan(median)) continue;
            // With a threshold of 0.2, for instance, a median below 0.212 counts as near.
            if (median < kNearMultiple * rule.Threshold()) ++nearCameras;
            // Strictly less keeps the lower-numbered camera when medians are equal.
            if (proposal.camera < 0 || median < proposal.distance) {
                proposal.camera = static_cast<int>(camera);
                proposal.distance = median;
            }
        }
        // Near two cameras, it might be either changed: a camera of its own
        // files none of them into the other.
        if (nearCameras == 1 && proposal.distance < kNearMultiple * rule.Threshold()) {
            proposal.kind = Proposal::Kind::FurtherPicture;
        }
        proposal.firstAt = FirstTime(leftovers, proposal.members);
        if (proposal.kind == Proposal::Kind::NewCamera) {
            // Only a new camera asks which camera stopped.
            proposal.stopped = StoppedCamera(proposal.firstAt, known);
            if (proposal.stopped >= 0) {
                // StoppedCamera names a camera only when every last match is known, so this entry
                // holds a value.
                proposal.stoppedAt = *known[static_cast<std::size_t>(proposal.stopped)];
            }
        }
        proposals.push_back(std::move(proposal));
    }
    return proposals;
}

}  // namespace core
