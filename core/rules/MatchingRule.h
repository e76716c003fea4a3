// A matching rule: how a scan tells whether two pictures show one camera.
//
// A rule takes a fingerprint of each picture once (its Print) and gives the
// distance of two of them: 0 for the same picture, more for less alike. A
// picture matches a camera below the rule's threshold, and of several
// cameras the nearest wins (NearestSample). Every rule is one unit found in
// the registry (RuleRegistry): the scan, discovery, the command line's
// options, its help and manual know rules only through this interface.
//
// A rule is stateless and shared: Take and Distance may be called from any
// thread at once.
#pragma once

#include <memory>

struct _IplImage;

namespace core {

// What a rule keeps of one picture; only the rule that took it reads it.
class Print {
public:
    virtual ~Print() = default;
};

// The picture a rule compares: the capture format's colours (8-bit
// BGR(x)), or grey levels, which a grab alone takes from the player's luma
// where the library gives them, and which the rule otherwise works out from
// the colours.
enum class PictureForm { Colours, GreyLevels };

class MatchingRule {
public:
    virtual ~MatchingRule() = default;

    // How --match names it: lower case, no spaces.
    virtual const char* Name() const = 0;
    // What it compares and what it is for, in lines of at most 49 columns,
    // each ending with a newline: the command line's help and manual.
    virtual const char* Description() const = 0;
    virtual PictureForm Form() const = 0;
    // Below this distance a picture matches.
    virtual double Threshold() const = 0;
    // Whether it needs a scene: a flat picture (black, grey, a covered lens)
    // then matches nothing, and a recording whose first picture is flat or
    // matches no camera is decided by its picture two seconds in. The
    // window's rule compares every picture as it is.
    virtual bool LooksPast() const = 0;

    // The print of `frame` (8-bit BGR(x), or 8-bit grey levels for a rule
    // of grey levels); null for a frame it cannot take. `flat` tells whether
    // the picture has nothing in it.
    virtual std::unique_ptr<const Print> Take(const _IplImage* frame, bool* flat) const = 0;
    // The distance of two prints this rule took.
    virtual double Distance(const Print& file, const Print& sample) const = 0;

    // Strictly below the threshold; NaN never matches.
    bool IsMatch(double distance) const { return distance < Threshold(); }
};

}  // namespace core
