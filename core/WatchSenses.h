// What a watch learns from the system besides the entries of its folder:
// the changes the kernel tells, whether a writer still holds a file, and
// the time. Arrivals asks for these only through this interface, so that
// its rules run the same against the machine (SystemSenses) and against a
// scripted world whose clock moves only when it is told to.
//
// Used on the watch's thread; an implementation's Wait may be woken from
// others as its own header says.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FolderChanges.h"
#include "platform/OpenWriters.h"

namespace core {

class WatchSenses {
public:
    using Clock = platform::FolderChanges::Clock;
    using Changes = platform::FolderChanges::Changes;

    virtual ~WatchSenses() = default;
    // Whether the folder's changes are told at all. Where they are not, a
    // writer's closing is never told either.
    virtual bool ChangesTold() const = 0;
    // Waits until something changes, the wait is woken or `deadline`
    // passes (at once when it has), and says what.
    virtual Changes Wait(Clock::time_point deadline) = 0;
    // The writers of the entry `name` of the folder open as `folderFd`.
    virtual platform::Writers WritersOf(int folderFd, const std::string& name) = 0;
    // The watch's clock: deadlines and settle times, which no change of the
    // calendar moves.
    virtual Clock::time_point Now() const = 0;
    // The calendar time, in nanoseconds since 1970: what a file's times are
    // written in.
    virtual std::int64_t CalendarNow() const = 0;
};

// The machine's senses: the kernel's changes of one folder, its leases and
// its clocks. `changes` must outlive this object.
class SystemSenses final : public WatchSenses {
public:
    explicit SystemSenses(platform::FolderChanges& changes) : changes_(changes) {}

    bool ChangesTold() const override { return changes_.Watching(); }
    Changes Wait(Clock::time_point deadline) override { return changes_.Wait(deadline); }
    platform::Writers WritersOf(int folderFd, const std::string& name) override;
    Clock::time_point Now() const override { return Clock::now(); }
    std::int64_t CalendarNow() const override;

private:
    platform::FolderChanges& changes_;
};

}  // namespace core
