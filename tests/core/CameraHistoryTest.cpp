// A camera's history of matches keeps its latest days, each in its place
// however late a match comes; and a history kept that long comes back from
// the watch's state as it was, so that a watch of months restarts with it.
#include "core/CameraHistory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/WatchMemory.h"

namespace core {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kFirstDay = 19800;  // mid-2024

// A match a day at noon for `days` days from kFirstDay, the day's own
// nearness 0.5.
CameraHistory DaysOfMatches(std::int64_t days) {
    CameraHistory history;
    for (std::int64_t d = 0; d < days; ++d) {
        history.Add((kFirstDay + d) * kDay + 43200, 0.5, 3.0, "d" + std::to_string(d) + ".mp4");
    }
    return history;
}

TEST(CameraHistoryTest, TheLatestDaysAreKeptAndALateMatchFindsItsDay) {
    const std::int64_t days = CameraHistory::kDaysKept + 10;
    CameraHistory history = DaysOfMatches(days);
    const std::int64_t latest = kFirstDay + days - 1;
    // A late match of a day kept joins it; one older than every day kept,
    // when all are kept, is forgotten and pushes out none of them.
    history.Add((latest - 5) * kDay + 60, 0.9, 1.75, "late.mp4");
    history.Add((kFirstDay + 2) * kDay, 0.9, 3.0, "too late.mp4");

    const auto& kept = history.Days();
    ASSERT_EQ(kept.size(), CameraHistory::kDaysKept);
    EXPECT_EQ(kept.front().day, latest - static_cast<std::int64_t>(CameraHistory::kDaysKept) + 1);
    EXPECT_EQ(kept.back().day, latest);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i].day, kept[i - 1].day + 1);
    const MatchDay& joined = kept[kept.size() - 6];
    EXPECT_EQ(joined.matches, 2u);
    EXPECT_DOUBLE_EQ(joined.sumNearness, 1.4);
    EXPECT_EQ(joined.farthestName, "late.mp4");
    EXPECT_EQ(joined.farthestToOthers, 1.75);
    EXPECT_EQ(history.LastMatchAt(), latest * kDay + 43200);

    // All of it comes back from the state the watch writes.
    WatchMemory memory;
    memory.cameras["Yard"] = history;
    WatchMemory read;
    std::string why;
    ASSERT_TRUE(ReadWatchMemory(WatchMemoryText(memory), &read, &why)) << why;
    const auto& back = read.cameras.at("Yard").Days();
    ASSERT_EQ(back.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(back[i].day, kept[i].day);
        EXPECT_EQ(back[i].matches, kept[i].matches);
    }
}

}  // namespace
}  // namespace core
