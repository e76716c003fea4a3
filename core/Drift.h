// Whether a camera's matches drift towards its threshold (leaves growing,
// snow, a lamp fitted: its view slowly leaving its samples behind), judged
// on its history (core/CameraHistory.h); and if so, a recent match to add
// as a further picture of it before its recordings stop matching at all.
//
// A further picture near the threshold extends the camera's reach by as
// much: one that came near another camera would reach towards it and take
// that camera's recordings. So the match proposed is always one far from
// every other camera, and a drift without such a match proposes nothing.
//
// Plain functions on values; safe from any thread on values of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/CameraHistory.h"
#include "core/Proposals.h"

namespace core {

// A day of fewer matches says more about who passed by than about the
// view: it is left out of every judgement.
inline constexpr std::uint32_t kFewestMatchesADay = 5;
// The recent days judged: a week, so that a night of rain, a weekend's
// quiet or a day of low sun is one day among seven, outweighed by the
// median.
inline constexpr std::size_t kRecentDays = 7;
// The earliest days (before the recent ones) are what the camera was: at
// most two weeks of them, at least a week, so that one odd day is as little
// a baseline as it is a drift.
inline constexpr std::size_t kEarliestDays = 14;
inline constexpr std::size_t kFewestEarliestDays = 7;
// A drift: the recent days' median nearness at least this far towards the
// threshold (a quarter of the way left: a camera nearer than that has room
// to spare)...
inline constexpr double kDriftNearness = 0.75;
// ... risen by at least this much (of the threshold) over the earliest
// days': a camera whose samples always matched loosely (a wide view, a
// grainy night sample) does not drift, it is as it was...
inline constexpr double kDriftRise = 0.2;
// ... and each of the latest days this far too: a drift that is still on,
// not one that passed (leaves fell, the snow melted).
inline constexpr std::size_t kDaysInARow = 3;
// The match proposed lies at least this multiple of the threshold from
// every other camera. Added, it reaches a threshold around itself; at 1.5
// its reach stops half a threshold short of the nearest other camera's
// pictures, so no recording within its reach is that camera's too.
inline constexpr double kSafeFromOthers = 1.5;

// The drift proposal of camera `camera`, whose history is `history` under
// a rule of `threshold`: a Proposal::Kind::Drift naming the latest recent
// day's farthest match that lies kSafeFromOthers from every other camera;
// none when the camera does not drift, or no such match is kept.
std::optional<Proposal> ProposeDrift(const CameraHistory& history, int camera, double threshold);

}  // namespace core
