// How leftovers are judged, on prints of a rule of its own whose distances
// are set by the test: which recording is proposed as the sample, how far a
// group is from a camera, and when it is near enough to be that camera
// changed rather than a camera of its own.
#include "core/Proposals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace core {
namespace {

// Places on a line, a match below 1: a print is the place set before taking it.
class LineRule : public MatchingRule {
public:
    struct Place : Print {
        explicit Place(double at) : at(at) {}
        const double at;
    };
    const char* Name() const override { return "line"; }
    const char* Description() const override { return "places on a line\n"; }
    PictureForm Form() const override { return PictureForm::GreyLevels; }
    double Threshold() const override { return 1.0; }
    bool LooksPast() const override { return true; }
    std::unique_ptr<const Print> Take(const _IplImage*, bool* flat) const override {
        *flat = false;
        return std::make_unique<Place>(next);
    }
    double Distance(const Print& file, const Print& sample) const override {
        return std::fabs(static_cast<const Place&>(file).at - static_cast<const Place&>(sample).at);
    }
    mutable double next = 0;
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Leftovers "a", "b", ... at `places`, each at `distances` from the cameras.
std::vector<Leftover> LeftoversAt(const LineRule& rule, const std::vector<double>& places,
                                  const std::vector<std::vector<double>>& distances) {
    std::vector<Leftover> leftovers;
    for (std::size_t i = 0; i < places.size(); ++i) {
        rule.next = places[i];
        leftovers.push_back({std::string(1, static_cast<char>('a' + i)), Fingerprint(rule, nullptr),
                             distances[i], nullptr, std::nullopt, std::nullopt});
    }
    return leftovers;
}

// A group of three, each recording's distances to two cameras scripted:
// what it is proposed as, against which camera, at what distance. Near is
// below 1.06 times the threshold, by the group's median distance, and only
// when one camera alone is near: near two, either might have changed.
TEST(ProposalsTest, AGroupIsJudgedByItsMedianDistanceToEachCamera) {
    using Kind = Proposal::Kind;
    const struct {
        const char* what;
        std::vector<std::vector<double>> distances;  // per recording, per camera
        Kind kind;
        int camera;
        double distance;
    } cases[] = {
        {"far from both", {{3, 4}, {3.2, 4}, {3.1, 4}}, Kind::NewCamera, 0, 3.1},
        {"just beyond camera 1", {{3, 1.03}, {3, 1.02}, {3, 1.04}}, Kind::FurtherPicture, 1, 1.03},
        {"one recording near, the median far",
         {{1.01, 5}, {1.5, 5}, {1.6, 5}},
         Kind::NewCamera,
         0,
         1.5},
        {"beyond 1.06 times the threshold, within its square",
         {{1.1, 5}, {1.1, 5}, {1.1, 5}},
         Kind::NewCamera,
         0,
         1.1},
        {"near both cameras", {{1.02, 1.04}, {1.02, 1.04}, {1.02, 1.04}}, Kind::NewCamera, 0, 1.02},
        {"near camera 0, no distance to camera 1",
         {{1.02, kNone}, {1.03, kNone}, {1.04, kNone}},
         Kind::FurtherPicture,
         0,
         1.03},
    };
    const LineRule rule;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Proposal> proposals =
            Propose(rule, LeftoversAt(rule, {0, 0.1, 0.2}, c.distances), 2);
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(proposals[0].kind, c.kind);
        EXPECT_EQ(proposals[0].camera, c.camera);
        EXPECT_DOUBLE_EQ(proposals[0].distance, c.distance);
        EXPECT_EQ(proposals[0].members, (std::vector<std::size_t>{0, 1, 2}));
    }
}

// The sample proposed is the recording most central to its group, not the
// first that began it, and each member's distance is to that one.
TEST(ProposalsTest, TheMostCentralRecordingIsProposed) {
    const LineRule rule;
    const std::vector<std::vector<double>> far(5, {5.0});
    const std::vector<Proposal> proposals =
        Propose(rule, LeftoversAt(rule, {0, 0.6, 0.7, 0.8, 0.9}, far), 1);
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].best, 2u);
    ASSERT_EQ(proposals[0].toBest.size(), 5u);
    EXPECT_DOUBLE_EQ(proposals[0].toBest[0], 0.7);
    EXPECT_DOUBLE_EQ(proposals[0].toBest[2], 0);
}

// The camera whose view stopped as a new group began: its last match within
// a day before the group's first recording and none since, the only one
// so. Where more than one stopped, or a camera's last match or the group's
// time cannot be told, no camera is named: the unknown one may be it.
TEST(ProposalsTest, TheOneCameraThatStoppedAsANewGroupBeganIsNamed) {
    constexpr std::int64_t kBegan = 1710072000;
    constexpr std::int64_t kHour = 3600;
    const LastMatch unknown;
    const struct {
        const char* what;
        std::optional<std::int64_t> firstAt;
        std::vector<LastMatch> lastMatches;
        int stopped;
    } cases[] = {
        {"camera 1 stopped the evening before",
         kBegan,
         {kBegan + kHour, kBegan - 9 * kHour, kBegan - 30 * kHour},
         1},
        {"camera 0 stopped a second before", kBegan, {kBegan - 1, kBegan + 2 * kHour}, 0},
        {"camera 0 stopped just a day before", kBegan, {kBegan - kStoppedWithin, 0}, 0},
        {"camera 0 stopped a day and a second before",
         kBegan,
         {kBegan - kStoppedWithin - 1, kBegan + kHour},
         -1},
        {"two stopped the day before", kBegan, {kBegan - kHour, kBegan - 2 * kHour}, -1},
        {"the only one that stopped still matches", kBegan, {kBegan + 60, kBegan - 40 * kHour}, -1},
        {"one stopped, another's last match unknown", kBegan, {kBegan - kHour, unknown}, -1},
        {"one stopped, the group's time unknown",
         std::nullopt,
         {kBegan - kHour, kBegan + kHour},
         -1},
        {"none ever matched", kBegan, {0, 0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StoppedCamera(c.firstAt, c.lastMatches), c.stopped);
    }
}

// A new camera's group begins at its earliest recording, whatever the order
// of the names; one recording that cannot tell its time leaves the group's
// unknown, and so the camera that stopped unnamed. A group near one camera
// is that camera changed, not another one re-aimed.
TEST(ProposalsTest, ANewCameraIsToldTheCameraThatStoppedAsItsFirstRecordingCame) {
    constexpr std::int64_t kBegan = 1710072000;
    const LineRule rule;
    const struct {
        const char* what;
        std::vector<std::optional<std::int64_t>> modified;  // of "a", "b", "c"
        double distance;                                    // of each to both cameras
        int stopped;
        std::optional<std::int64_t> firstAt;
    } cases[] = {
        {"the earliest by time is the last by name",
         {kBegan + 600, kBegan + 300, kBegan},
         3,
         1,
         kBegan},
        {"one recording's time unknown", {kBegan, std::nullopt, kBegan + 300}, 3, -1, std::nullopt},
        {"near camera 1: that camera changed", {kBegan, kBegan, kBegan}, 1.03, -1, kBegan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Leftover> leftovers =
            LeftoversAt(rule, {0, 0.1, 0.2}, std::vector<std::vector<double>>(3, {5, c.distance}));
        for (std::size_t i = 0; i < leftovers.size(); ++i) leftovers[i].modified = c.modified[i];
        // Camera 0 last matched a week earlier, camera 1 an hour earlier.
        const std::vector<Proposal> proposals =
            Propose(rule, leftovers, 2, {kBegan - 7 * 86400, kBegan - 3600});
        ASSERT_EQ(proposals.size(), 1u);
        EXPECT_EQ(proposals[0].stopped, c.stopped);
        EXPECT_EQ(proposals[0].firstAt, c.firstAt);
        if (c.stopped >= 0) {
            EXPECT_EQ(proposals[0].stoppedAt, kBegan - 3600);
        }
    }
}

}  // namespace
}  // namespace core
