// The rules by which a scan tells whether two pictures show one camera, and
// what each keeps of a picture to compare it with many.
//
// classic is the window's rule: the Bhattacharyya distance of the grey-level
// histograms, a match below 0.13. It follows brightness, not the scene: a
// camera at night, at dusk or with its exposure drifted looks like another
// camera, or like none.
//
// layout compares where a picture is light and where dark: a small grey
// thumbnail of it, its mean removed and its spread made one, against
// another's by normalised correlation (distance 1 - r: 0 for the same
// layout, 1 for none in common). Brightness, contrast, colour balance, noise
// and blur change it little; the view of another camera, even an
// overlapping or mirrored one, changes it much. A flat picture (black, grey,
// a lens cap) has no layout: it matches nothing.
//
// Either way a recording goes to the nearest sample within the threshold,
// and of equally near ones to the earlier.
#pragma once

#include <string>
#include <vector>

#include "core/GreyHistogram.h"

struct _IplImage;

namespace core {

enum class MatchRule { Classic, Layout };

// The rule the command line uses when none is asked for.
inline constexpr MatchRule kDefaultMatchRule = MatchRule::Layout;

// "classic", "layout".
const char* MatchRuleName(MatchRule rule);
// The rule of that name; false for no rule.
bool MatchRuleNamed(const std::string& name, MatchRule* rule);
// Below this distance a picture matches under `rule`.
double MatchThreshold(MatchRule rule);

// The thumbnail's side, in pixels, and the spread of grey levels (of 255)
// below which a picture counts as flat.
inline constexpr int kLayoutSide = 16;
inline constexpr double kFlatSpread = 4.0;
// Under layout, a recording whose first picture is flat is looked at again
// this far in, or at its last picture when it is shorter (that picture
// then decides, when it is not flat too). A camera starting up shows a
// second or two of black or grey.
inline constexpr int kLaterPictureMs = 2000;

// What `rule` keeps of one picture. Belongs to the thread that uses it.
class Fingerprint {
public:
    // No picture.
    Fingerprint() = default;
    // Of `frame` (8-bit BGR(x), as CompareFrames takes them, or under layout
    // also 8-bit grey levels); none for a frame it would not compare.
    Fingerprint(MatchRule rule, const _IplImage* frame);

    bool HasPicture() const { return hasPicture_; }
    // A picture with nothing in it: black, grey, a covered lens.
    bool IsFlat() const { return flat_; }
    // Whether it can match anything: a picture, and under layout not a flat
    // one.
    bool CanMatch() const { return hasPicture_ && !(flat_ && rule_ == MatchRule::Layout); }

    // The distance under the rule both were taken with; NaN when either has
    // no picture, or under layout when either is flat.
    static double Distance(const Fingerprint& file, const Fingerprint& sample);

private:
    MatchRule rule_ = MatchRule::Classic;
    bool hasPicture_ = false;
    bool flat_ = false;
    GreyHistogram histogram_{nullptr};  // classic
    std::vector<float> layout_;         // layout: kLayoutSide² values, mean 0, spread 1
};

// Whether `distance` is a match under `rule`: strictly below its threshold;
// NaN never matches.
bool IsMatch(MatchRule rule, double distance);

}  // namespace core
