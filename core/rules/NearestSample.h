// Nearest wins: a picture goes to the camera it looks most like, among those
// within the rule's threshold, and of equally near ones to the earlier. A
// recording that looks like two cameras' is filed with the nearer, never
// with whichever sample came first.
#pragma once

#include <vector>

#include "core/ScanObserver.h"
#include "core/rules/Fingerprint.h"

namespace core {

// The fingerprints of one camera's pictures: its sample's first, then any
// more the user gave (its view at night, another preset). The nearest of
// them is the camera's distance.
using CameraPictures = std::vector<Fingerprint>;

// Each camera's distance to `fingerprint` (NaN where none), in camera order.
std::vector<double> CameraDistances(const Fingerprint& fingerprint,
                                    const std::vector<CameraPictures>& cameras);

// The camera nearest within `rule`'s threshold, or -1.
int NearestMatch(const MatchingRule& rule, const std::vector<double>& distances);

// Sets the distances and the verdict of an entry whose picture has
// `fingerprint`, against `cameras`, in camera order, under `rule`: every
// camera with a picture is compared, then the nearest within the threshold
// is the match.
void Compare(const MatchingRule& rule, const Fingerprint& fingerprint,
             const std::vector<CameraPictures>& cameras, EntryOutcome* outcome);

}  // namespace core
