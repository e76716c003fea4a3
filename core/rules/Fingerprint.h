// What a scan keeps of one picture under its rule: taken once a picture and
// compared with many. A value: copies share the print.
#pragma once

#include <memory>

#include "core/rules/MatchingRule.h"

struct _IplImage;

namespace core {

// The spread of grey levels (of 255) below which a picture counts as flat.
inline constexpr double kFlatSpread = 4.0;
// A rule that looks past a picture looks this far in, or at the last
// picture of a shorter recording. A camera starting up shows a second or two
// of black or grey; a person passing the lens is gone by then.
inline constexpr int kLaterPictureMs = 2000;

class Fingerprint {
public:
    // No picture.
    Fingerprint() = default;
    // Of `frame` under `rule`; none for a frame the rule cannot take.
    Fingerprint(const MatchingRule& rule, const _IplImage* frame);

    bool HasPicture() const { return print_ != nullptr; }
    // A picture with nothing in it: black, grey, a covered lens.
    bool IsFlat() const { return flat_; }
    // Whether it can match anything: a picture, and not a flat one under a
    // rule that needs a scene.
    bool CanMatch() const { return HasPicture() && !(flat_ && rule_->LooksPast()); }

    // The distance under the rule both were taken with; NaN when either has
    // no picture, when they were taken under different rules, or when either
    // cannot match.
    static double Distance(const Fingerprint& file, const Fingerprint& sample);

    // Whether it is of the picture two seconds in, the first having been
    // looked past.
    bool OfLaterPicture() const { return later_; }
    void SetOfLaterPicture() { later_ = true; }

private:
    const MatchingRule* rule_ = nullptr;
    std::shared_ptr<const Print> print_;
    bool flat_ = false;
    bool later_ = false;
};

}  // namespace core
