// The calendar clock a scan tells its times by: the clock files are
// stamped with. Any thread.
#pragma once

#include <cstdint>

namespace platform {

// Whole seconds of calendar time.
std::int64_t CalendarClock();

}  // namespace platform
