#include "platform/CalendarClock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "tests/fixtures/TempFolder.h"

namespace platform {
namespace {

using fixtures::TempFolder;
using fixtures::WriteFile;

// The scan's seconds are told on the clock files are stamped with, in
// seconds: a file written between two readings carries a time between them.
TEST(CalendarClockTest, TheCalendarClockIsTheClockOfTheFiles) {
    TempFolder folder;
    const std::int64_t before = CalendarClock();
    WriteFile(folder / "a", "x");
    const std::int64_t after = CalendarClock();
    struct stat info {};
    ASSERT_EQ(::stat((folder / "a").c_str(), &info), 0);
    EXPECT_LE(before, info.st_mtime);
    EXPECT_LE(info.st_mtime, after);
    EXPECT_LE(after - before, 1);
}

}  // namespace
}  // namespace platform
