/*
 * Implements the two SystemSenses calls that reach the machine: the writers of a folder entry, and
 * the calendar time in nanoseconds.
 */
#include "core/WatchSenses.h"

#include <time.h>

namespace core {

platform::Writers SystemSenses::WritersOf(int folderFd, const std::string& name) {
    return platform::WritersOf(folderFd, name);
}

std::int64_t SystemSenses::CalendarNow() const {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    return static_cast<std::int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec;
}

}  // namespace core
