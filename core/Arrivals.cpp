#include "core/Arrivals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/FolderWalk.h"

namespace core {

namespace {

using Clock = WatchSenses::Clock;

Clock::duration Span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

bool Arrivals::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && mode == other.mode &&
           size == other.size && modified == other.modified && changed == other.changed;
}

Arrivals::Arrivals(const platform::Folder& folder, Times times,
                   const std::atomic<std::int32_t>& ending, WatchSenses& senses, Idle idle)
    : folder_(folder.Path()),
      settle_(Span(times.settleSeconds)),
      rescan_(Span(times.rescanSeconds)),
      heartbeat_(Span(times.heartbeatSeconds)),
      ending_(ending),
      senses_(senses),
      idle_(std::move(idle)),
      folderFd_(folder) {}

void Arrivals::Look(const std::string& name, Clock::time_point now) {
    if (name.empty() || name == "." || name == "..") return;
    struct stat status {};
    if (!folderFd_.Valid() ||
        ::fstatat(folderFd_.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        known_.erase(name);
        return;
    }
    Identity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.mode = status.st_mode;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
        identity.size = status.st_size;
        identity.modified = Nanoseconds(status.st_mtim);
        identity.changed = Nanoseconds(status.st_ctim);
    }
    auto [place, added] = known_.try_emplace(name);
    Known& known = place->second;
    if (!added && known.identity == identity) {
        // As it was: handed over already, or still waiting its time. A
        // writer that held it open has closed it, or it was made again.
        known.heldOpen = false;
        return;
    }
    known.identity = identity;
    known.handed = false;
    known.heldOpen = false;
    known.again = false;
    known.stillSince = now;
    if (added) {
        // Seen for the first time (it lay there when the watch began, or
        // came on a disk that tells nothing): it has stood still since it
        // was last written, as far as the settle time asks.
        const std::int64_t still = senses_.CalendarNow() - Nanoseconds(status.st_mtim);
        if (still > 0) {
            known.stillSince -= std::min<Clock::duration>(settle_, std::chrono::nanoseconds(still));
        }
    }
}

bool Arrivals::StillAtItsPath() const {
    struct stat watched {};
    struct stat named {};
    return !folderFd_.Valid() || ::fstat(folderFd_.Fd(), &watched) != 0 ||
           (::stat(folder_.c_str(), &named) == 0 && named.st_dev == watched.st_dev &&
            named.st_ino == watched.st_ino);
}

bool Arrivals::List(Clock::time_point now) {
    nextListing_ = now + rescan_;
    if (!StillAtItsPath()) {
        gone_ = true;
        return false;
    }
    platform::FolderEnumeration listing;
    if (!listing.Start(folderFd_)) return false;
    std::unordered_map<std::string, Known> before;
    before.swap(known_);
    while (listing.HasNext()) {
        listing.Step();
        const std::string& name = listing.Name();
        if (auto earlier = before.find(name); earlier != before.end()) {
            known_.insert(before.extract(earlier));
        }
        Look(name, now);
    }
    for (auto& [name, known] : known_) {
        if (known.again) known.handed = known.again = false;
    }
    return true;
}

void Arrivals::TryAgainLater(const std::string& name) {
    if (const auto place = known_.find(name); place != known_.end() && place->second.handed) {
        place->second.again = true;
    }
}

void Arrivals::Settle(Clock::time_point now) {
    std::vector<std::string> due;
    for (const auto& [name, known] : known_) {
        if (!known.handed && !known.heldOpen && now - known.stillSince >= settle_) {
            due.push_back(name);
        }
    }
    // In the order of their names: what arrives together is sorted alike
    // whatever order the table keeps.
    std::sort(due.begin(), due.end());
    for (const std::string& name : due) {
        const Identity was = known_[name].identity;
        Look(name, now);
        const auto place = known_.find(name);
        // Gone, forgotten; or changed, and waiting again from now.
        if (place == known_.end() || !(place->second.identity == was)) continue;
        switch (senses_.WritersOf(folderFd_.Fd(), name)) {
            case platform::Writers::Some:
                // Its closing is told where the kernel tells changes; else
                // it is looked at again after the settle time.
                place->second.heldOpen = senses_.ChangesTold();
                place->second.stillSince = now;
                break;
            case platform::Writers::None:
            // Where the kernel cannot tell, it has stood still for the
            // settle time, and that is all a watch can know. Taking it loses
            // nothing: on one disk its move is a rename, into which a writer
            // goes on writing; across disks the move leaves it where it is
            // (WriterUnknown), and it comes again once it changes.
            case platform::Writers::Unknown:
                place->second.handed = true;
                ready_.push_back(name);
                break;
        }
    }
}

Clock::time_point Arrivals::NextDeadline(Clock::time_point now) const {
    Clock::time_point deadline = nextListing_;
    for (const auto& [name, known] : known_) {
        if (!known.handed && !known.heldOpen) {
            deadline = std::min(deadline, known.stillSince + settle_);
        }
    }
    if (heartbeat_ > Clock::duration::zero()) deadline = std::min(deadline, now + heartbeat_);
    return deadline;
}

int Arrivals::WaitingCount() const {
    return static_cast<int>(std::count_if(known_.begin(), known_.end(),
                                          [](const auto& entry) { return !entry.second.handed; }));
}

bool Arrivals::Next(Entry* entry) {
    const Clock::time_point now = senses_.Now();
    if (!listed_) {
        listed_ = true;
        List(now);
    }
    if (ready_.empty()) Settle(now);
    while (!ready_.empty()) {
        std::string name = std::move(ready_.front());
        ready_.pop_front();
        if (known_.count(name) == 0) continue;
        entry->fullPath = folder_ + "/" + name;
        entry->name = std::move(name);
        return true;
    }
    return false;
}

bool Arrivals::Wait() {
    while (ending_.load() == 0) {
        Clock::time_point now = senses_.Now();
        idle_(WaitingCount());
        const WatchSenses::Changes changes = senses_.Wait(NextDeadline(now));
        if (ending_.load() != 0) break;
        now = senses_.Now();
        for (const std::string& name : changes.names) Look(name, now);
        if (changes.overflowed || changes.folderGone || now >= nextListing_) List(now);
        // A folder removed while it is held open is not told as removed:
        // it is looked for at every wake (and so at every listing).
        if (changes.folderGone || !StillAtItsPath()) gone_ = true;
        if (gone_) return false;
        Settle(now);
        if (!ready_.empty()) return true;
    }
    return false;
}

}  // namespace core
