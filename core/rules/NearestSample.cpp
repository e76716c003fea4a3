/*
 * Reduces each camera's fingerprints to its nearest distance, picks the nearest camera within the
 * threshold, and records both on the outcome; Compare runs these two steps in turn.
 */
#include "core/rules/NearestSample.h"

#include <cmath>
#include <limits>

namespace core {

std::vector<double> CameraDistances(const Fingerprint& fingerprint,
                                    const std::vector<CameraPictures>& cameras) {
    std::vector<double> distances(cameras.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        for (const Fingerprint& picture : cameras[i]) {
            const double to = Fingerprint::Distance(fingerprint, picture);
            // NaN means no comparable picture yet: the first real distance replaces it, later ones
            // only when smaller.
            if (!std::isnan(to) && (std::isnan(distances[i]) || to < distances[i])) {
                distances[i] = to;
            }
        }
    }
    return distances;
}

int NearestMatch(const MatchingRule& rule, const std::vector<double>& distances) {
    int match = -1;
    for (std::size_t i = 0; i < distances.size(); ++i) {
        // IsMatch is false for NaN, so a camera with no comparable picture is never chosen.
        if (!rule.IsMatch(distances[i])) continue;
        // Strictly nearer only: a tie keeps the earlier camera.
        if (match < 0 || distances[i] < distances[static_cast<std::size_t>(match)]) {
            match = static_cast<int>(i);
        }
    }
    return match;
}

void Compare(const MatchingRule& rule, const Fingerprint& fingerprint,
             const std::vector<CameraPictures>& cameras, EntryOutcome* outcome) {
    outcome->match = -1;
    outcome->flat = false;
    outcome->laterPicture = false;
    // A failed grab leaves every camera's distance NaN and no match, with the flat and
    // later-picture flags cleared.
    if (outcome->grab != playerapi::FrameStatus::Ok) {
        outcome->distances.assign(cameras.size(), std::numeric_limits<double>::quiet_NaN());
        return;
    }
    outcome->flat = fingerprint.IsFlat();
    outcome->laterPicture = fingerprint.OfLaterPicture();
    outcome->distances = CameraDistances(fingerprint, cameras);
    outcome->match = NearestMatch(rule, outcome->distances);
}

}  // namespace core
