// What the recordings that matched no camera say about the cameras: grouped
// by the rule as a discovery groups them (in the order of their names, each
// one like no group so far starting one), and each group judged. A group of
// a camera the samples lack is proposed as a new camera; a group just beyond
// one camera's threshold as a further picture of that camera (its view
// changed: the season, a lamp, a nudge); a group of fewer than three
// recordings as nothing. A new camera that began as one camera's view
// stopped is named as perhaps that camera re-aimed or replaced; a camera
// whose matches drift towards its threshold is proposed a recent match as
// a further picture (core/Drift.h). The program proposes, a person
// decides: nothing here moves a file or changes a camera.
//
// Plain functions on values; safe from any thread on values of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanObserver.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/MatchingRule.h"
#include "core/rules/NearestSample.h"
#include "platform/FileVersion.h"

namespace core {

// A recording that matched no camera and gave a picture that is not flat.
struct Leftover {
    std::string name;   // in the scan folder
    Fingerprint print;  // of the picture that decided
    // Its distance to each camera, in camera order (NaN where none).
    std::vector<double> distances;
    std::shared_ptr<const Picture> picture;  // for a sheet; may be null
    // When it was last modified (seconds since 1970), as it was examined;
    // none when that could not be told.
    std::optional<std::int64_t> modified;
    // The file as it was examined: what a copy made of it later must be, so
    // that a file renamed over it, or written into it, is never taken for it.
    std::optional<platform::FileVersion::Mark> examined;
};

// "Near" a camera: a group whose distance to it is below this multiple of
// the rule's threshold. Distance alone cannot tell a camera whose view
// changed from a neighbour that sees the same place a little aside: on the
// hard footage the nearest two different cameras came was 0.298 under the
// default rule, 1.064 times its threshold. Below that, a group is that
// camera changed; beyond it, a camera of its own.
inline constexpr double kNearMultiple = 1.06;
// A group of fewer recordings is a person passing, a moment of glare, not
// a camera: no proposal.
inline constexpr std::size_t kFewestForProposal = 3;
// A camera whose last match came at most this long (seconds) before a new
// group's first recording, and none since, stopped as the group began:
// perhaps it is that camera, re-aimed or replaced. A day, since a quiet
// camera (a back yard at night) may record nothing for hours, and a camera
// turned or swapped is seldom done twice at one site in one day.
inline constexpr std::int64_t kStoppedWithin = 86400;

struct Proposal {
    enum class Kind { NewCamera, FurtherPicture, Drift };
    Kind kind = Kind::NewCamera;
    // The camera it changes (FurtherPicture, Drift), or the nearest camera
    // (-1: none gave a distance).
    int camera = -1;
    // The group's distance to that camera: the median of its recordings'.
    // Drift: the proposed match's distance to it.
    double distance = 0;
    // NewCamera: the one camera whose view stopped as the group began
    // (StoppedCamera), perhaps re-aimed or replaced; -1 when none or more.
    int stopped = -1;
    // The time of the group's first recording (none: cannot tell), and the
    // stopped camera's last match.
    std::optional<std::int64_t> firstAt;
    std::int64_t stoppedAt = 0;
    // Drift: the median of the camera's daily mean nearness (distance /
    // threshold) over its recent days and over its earliest kept, and the
    // match proposed as a further picture: its name as filed in the
    // camera's folder, and its distance to the nearest other camera
    // (infinity: no other gave one). Drift has no members.
    double recentNearness = 0;
    double earliestNearness = 0;
    std::string matchName;
    double toOthers = 0;
    // Drift: the day of the match proposed (core/CameraHistory.h's DayOf).
    std::int64_t matchDay = 0;
    // Its recordings, as positions in the leftovers, in the order of their
    // names; and the one most central to them (the least sum of distances
    // to the others, of those whose first picture decided where any did,
    // since a sample is taken by its first picture), which is proposed.
    std::vector<std::size_t> members;
    std::size_t best = 0;
    // Each member's distance to `best`, in the order of `members`.
    std::vector<double> toBest;
};

// The groups of `leftovers` under `rule`, as positions in order of names.
std::vector<std::vector<std::size_t>> GroupLeftovers(const MatchingRule& rule,
                                                     const std::vector<Leftover>& leftovers);

// A camera's last match (seconds since 1970) as far as it can be told: none
// when it cannot be (its record lost, its folder unreadable); 0 when it
// never matched.
using LastMatch = std::optional<std::int64_t>;

// The time of the earliest of `members` of `leftovers`; none when one of
// them cannot tell its own, since that one may be the earliest.
std::optional<std::int64_t> FirstTime(const std::vector<Leftover>& leftovers,
                                      const std::vector<std::size_t>& members);

// The camera whose view stopped as a group began at `firstAt`: its last
// match within kStoppedWithin before it, and none since. -1 unless exactly
// one camera is so, or when the group's time or any camera's last match
// cannot be told: a camera whose last match is unknown may have stopped
// just then too, and naming the other would be a guess.
int StoppedCamera(std::optional<std::int64_t> firstAt, const std::vector<LastMatch>& lastMatches);

// The proposals `leftovers` give against `cameraCount` cameras, in the order
// their groups began; a new camera is told the camera that stopped as it
// began, by the cameras' `lastMatches` in camera order (missing ones are
// unknown).
std::vector<Proposal> Propose(const MatchingRule& rule, const std::vector<Leftover>& leftovers,
                              std::size_t cameraCount,
                              const std::vector<LastMatch>& lastMatches = {});

}  // namespace core
