/*
 * Reads std::time and widens its result to 64 bits.
 */
#include "platform/CalendarClock.h"

#include <ctime>

namespace platform {

std::int64_t CalendarClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace platform
