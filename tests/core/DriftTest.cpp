// When a camera's history says it drifts towards its threshold, and which
// match is proposed as its further picture: on histories made day by day,
// each day's matches spread around the day's mean nearness.
#include "core/Drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace core {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kFirstDay = 19800;  // mid-2024
constexpr double kFar = 3.0;               // from every other camera, by default

struct DayPlan {
    double mean = 0.4;
    int matches = 20;
    double toOthers = kFar;  // of the day's farthest match
};

// `days` days of matches, day d as `plan(d)` says: the day's matches in
// turn at mean - 0.05 and mean + 0.05, the first of the latter (the day's
// farthest) named "d<d>".
CameraHistory HistoryOf(int days, const std::function<DayPlan(int)>& plan) {
    CameraHistory history;
    for (int d = 0; d < days; ++d) {
        const DayPlan p = plan(d);
        const std::int64_t at = (kFirstDay + d) * kDay + 3600;
        for (int i = 0; i < p.matches; ++i) {
            const bool high = i % 2 == 1;
            const bool farthest = i == 1;
            history.Add(at + i * 60, p.mean + (high ? 0.05 : -0.05),
                        farthest ? p.toOthers : kFar + 1,
                        farthest ? "d" + std::to_string(d) : "m" + std::to_string(i));
        }
    }
    return history;
}

// From 0.4 on day 0 up to 0.9 by day 34: a view slowly leaving its sample.
DayPlan Climb(int d) { return {0.4 + 0.5 * std::min(d, 34) / 34.0}; }

TEST(DriftTest, ASlowClimbIsProposedAndNoiseOrAClimbNearAnotherCameraIsNot) {
    const struct {
        const char* what;
        int days;
        std::function<DayPlan(int)> plan;
        const char* proposed;  // the match's name, or null: no proposal
    } cases[] = {
        {"a slow climb over five weeks", 35, Climb, "d34"},
        {"the climb, the latest day's farthest match near another camera: the day before's", 35,
         [](int d) {
             DayPlan p = Climb(d);
             if (d == 34) p.toOthers = 1.2;
             return p;
         },
         "d33"},
        {"the climb, every recent farthest match near another camera", 35,
         [](int d) {
             DayPlan p = Climb(d);
             p.toOthers = 1.45;
             return p;
         },
         nullptr},
        {"one bad night after a steady month", 35,
         [](int d) { return DayPlan{d == 34 ? 0.95 : 0.4}; }, nullptr},
        {"a bad week's three last nights", 35, [](int d) { return DayPlan{d >= 32 ? 0.95 : 0.4}; },
         nullptr},
        {"the climb, but a few matches a day", 35,
         [](int d) {
             DayPlan p = Climb(d);
             p.matches = 4;
             return p;
         },
         nullptr},
        {"the climb's days of many matches too few: one in three", 35,
         [](int d) {
             DayPlan p = Climb(d);
             if (d % 3 != 0) p.matches = 2;
             return p;
         },
         nullptr},
        {"a climb of the last twelve days alone: too short to tell", 12,
         [](int d) { return DayPlan{0.4 + 0.05 * d}; }, nullptr},
        {"always near the threshold, never risen", 35, [](int) { return DayPlan{0.85}; }, nullptr},
        {"risen well, but still far inside", 35,
         [](int d) { return DayPlan{0.2 + 0.5 * std::min(d, 34) / 34.0}; }, nullptr},
        {"climbed, then fallen back these last two days", 35,
         [](int d) { return DayPlan{d >= 33 ? 0.4 : Climb(d).mean}; }, nullptr},
        {"the climb, no other camera gave a distance", 35,
         [](int d) {
             DayPlan p = Climb(d);
             p.toOthers = std::numeric_limits<double>::infinity();
             return p;
         },
         "d34"},
    };
    constexpr double kThreshold = 0.28;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Proposal> proposal =
            ProposeDrift(HistoryOf(c.days, c.plan), 4, kThreshold);
        if (c.proposed == nullptr) {
            EXPECT_FALSE(proposal.has_value()) << proposal->matchName;
            continue;
        }
        ASSERT_TRUE(proposal.has_value());
        EXPECT_EQ(proposal->kind, Proposal::Kind::Drift);
        EXPECT_EQ(proposal->camera, 4);
        EXPECT_EQ(proposal->matchName, c.proposed);
        EXPECT_GE(proposal->toOthers, kSafeFromOthers);
        // The farthest match of its day: at the day's mean + 0.05.
        const int day = std::stoi(proposal->matchName.substr(1));
        EXPECT_NEAR(proposal->distance, (c.plan(day).mean + 0.05) * kThreshold, 1e-9);
        EXPECT_EQ(proposal->matchDay, kFirstDay + day);
        EXPECT_GE(proposal->recentNearness, kDriftNearness);
        EXPECT_GE(proposal->recentNearness, proposal->earliestNearness + kDriftRise);
    }
}

}  // namespace
}  // namespace core
