// What a scan keeps of one picture under its rule: taken once a picture and
// compared with many. A value: copies share the print.
#pragma once

#include <memory>
#include <utility>

#include "core/rules/MatchingRule.h"

struct _IplImage;

namespace core {

// The spread of grey levels (of 255) below which a picture counts as flat.
inline constexpr double kFlatSpread = 4.0;
// A rule that looks past a picture like no camera's looks this far in: the
// first key picture there or after (core/Examiner.h). A person passing the
// lens is gone by then.
inline constexpr int kLaterPictureMs = 2000;
// A flat first picture (a camera starting up, a recorder's screen) is looked
// past at these points in turn, until one can match: recorders show their
// screens for several seconds.
inline constexpr int kFlatLookMs[] = {2000, 5000, 10000};

struct Picture;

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

    // Whether it is of a later picture, the first having been looked past.
    bool OfLaterPicture() const { return later_; }
    void SetOfLaterPicture() { later_ = true; }

    // The later picture that decides in this one's place should it match no
    // camera, looked at where this one was taken (null: none was, or none
    // could match), with its small copy when pictures are kept.
    struct LookedPast;
    const std::shared_ptr<const LookedPast>& Past() const { return past_; }
    void SetPast(std::shared_ptr<const LookedPast> past) { past_ = std::move(past); }

private:
    const MatchingRule* rule_ = nullptr;
    std::shared_ptr<const Print> print_;
    bool flat_ = false;
    bool later_ = false;
    std::shared_ptr<const LookedPast> past_;
};

struct Fingerprint::LookedPast {
    Fingerprint fingerprint;
    std::shared_ptr<const Picture> picture;
};

}  // namespace core
