// The recordings of a watched folder, each handed to the scan once it is
// complete: nobody holds it open for writing where the kernel can tell, and
// its size, times and rights have not changed for the settle time. New
// entries are learnt from the kernel's changes and from a listing of the
// whole folder at every rescan (which finds what a network disk or an
// overflowed queue of changes never told).
//
// An entry handed over is not handed again while it stays as it was: a
// recording that matched nothing or could not be read is looked at again
// only once it changes; one whose move failed, again after each listing,
// as the result disk may have room or be writable again, or the name it
// takes in its camera's folder be free. Nothing wakes the
// thread while nothing arrives but the rescan and the heartbeat.
//
// The kernel's changes, the writers check and the clocks are asked of a
// WatchSenses; the folder's entries are looked at on the disk itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "core/EntrySource.h"
#include "core/WatchSenses.h"
#include "platform/Folder.h"

namespace core {

class Arrivals : public EntrySource {
public:
    struct Times {
        double settleSeconds = 10;
        double rescanSeconds = 300;
        // The longest wait without a call of the idle callback; 0: none.
        double heartbeatSeconds = 0;
    };
    // Told, on the scan's thread, each time the scan has settled all it was
    // given and waits (the first time: the entries that lay there are done),
    // and at each heartbeat: how many entries are not complete yet.
    using Idle = std::function<void(int waiting)>;

    // Watches `folder`, the scan folder as the watch holds it (which must
    // outlive this object): every look and listing goes through its
    // descriptor. Wait returns false once `ending` is non-zero (a stop, a
    // reload), which is checked after every wake: whoever sets it wakes
    // `senses`' wait. `senses` tells this folder's changes and must
    // outlive this object.
    Arrivals(const platform::Folder& folder, Times times, const std::atomic<std::int32_t>& ending,
             WatchSenses& senses, Idle idle);

    bool Next(Entry* entry) override;
    bool Wait() override;
    // Handed again after the next listing: a move that failed is tried
    // again once every rescan, not at every wake.
    void TryAgainLater(const std::string& name) override;
    // Whether the wait ended because the folder is no longer at its path
    // (removed, moved away, its disk unmounted): a folder made there again
    // is another one, which this watch neither holds nor sees.
    bool FolderGone() const { return gone_; }

private:
    using Clock = WatchSenses::Clock;

    // What tells an entry changed: for a file its size, times and rights as
    // well as its identity; for anything else its identity and kind.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        off_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        std::int64_t changed = 0;
        bool operator==(const Identity& other) const;
    };
    struct Known {
        Identity identity;
        bool handed = false;           // given to the scan as it is now
        bool heldOpen = false;         // a writer holds it: its closing will be told
        bool again = false;            // handed again after the next listing
        Clock::time_point stillSince;  // when it was last seen to change
    };

    // Looks at one entry again: new or changed, it waits from now; gone, it
    // is forgotten.
    void Look(const std::string& name, Clock::time_point now);
    // Every entry of the folder looked at, and those no longer there
    // forgotten. False when the folder cannot be listed; gone_ set when its
    // path no longer leads to the folder watched.
    bool List(Clock::time_point now);
    // Entries whose settle time is over and that are complete, made ready.
    void Settle(Clock::time_point now);
    // Whether the folder's path still leads to the folder watched.
    bool StillAtItsPath() const;
    Clock::time_point NextDeadline(Clock::time_point now) const;
    int WaitingCount() const;

    const std::string folder_;
    const Clock::duration settle_;
    const Clock::duration rescan_;
    const Clock::duration heartbeat_;
    const std::atomic<std::int32_t>& ending_;
    WatchSenses& senses_;
    const Idle idle_;
    const platform::Folder& folderFd_;
    std::unordered_map<std::string, Known> known_;
    std::deque<std::string> ready_;
    bool listed_ = false;
    bool gone_ = false;
    Clock::time_point nextListing_;
};

}  // namespace core
