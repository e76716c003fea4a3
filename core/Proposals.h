// What the recordings that matched no camera say about the cameras: grouped
// by the rule as a discovery groups them (in the order of their names, each
// one like no group so far starting one), and each group judged. A group of
// a camera the samples lack is proposed as a new camera; a group just beyond
// one camera's threshold as a further picture of that camera (its view
// changed: the season, a lamp, a nudge); a group of fewer than three
// recordings as nothing. The program proposes, a person decides: nothing
// here moves a file or changes a camera.
//
// Plain functions on values; safe from any thread on values of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/ScanObserver.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/MatchingRule.h"
#include "core/rules/NearestSample.h"

namespace core {

// A recording that matched no camera and gave a picture that is not flat.
struct Leftover {
    std::string name;   // in the scan folder
    Fingerprint print;  // of the picture that decided
    // Its distance to each camera, in camera order (NaN where none).
    std::vector<double> distances;
    std::shared_ptr<const Picture> picture;  // for a sheet; may be null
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

struct Proposal {
    enum class Kind { NewCamera, FurtherPicture };
    Kind kind = Kind::NewCamera;
    // The camera it changes (FurtherPicture), or the nearest camera (-1:
    // none gave a distance).
    int camera = -1;
    // The group's distance to that camera: the median of its recordings'.
    double distance = 0;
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

// The proposals `leftovers` give against `cameraCount` cameras, in the order
// their groups began.
std::vector<Proposal> Propose(const MatchingRule& rule, const std::vector<Leftover>& leftovers,
                              std::size_t cameraCount);

}  // namespace core
