// The watch's rules for when a recording is complete, run in the test's own
// process against real files in a scratch folder and a scripted world: a
// clock that moves only to the next thing that happens or to the deadline
// the watch waits for, the changes the kernel tells of each happening (or
// does not), and who holds each file open for writing. The test plays the
// scan: it takes what the watch hands over, then lets it wait.
#include "core/Arrivals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/TempFolder.h"

namespace core {
namespace {

using Names = std::vector<std::string>;

constexpr double kSettleSeconds = 10;
constexpr double kRescanSeconds = 300;
// A file moved in was last written this long before it came.
constexpr double kLongBefore = 1000;
// The calendar when the watch starts; any time after a file's epoch will do.
constexpr std::int64_t kCalendarStart = 1700000000LL * 1000000000;

// What happens to the entry a step names.
enum class Act {
    Write,       // made, or written again: its time is the step's
    Grow,        // a block added at its end, in place
    Remove,      // its name unlinked
    Hold,        // a writer holds it open
    Close,       // that writer closes it, writing nothing more
    Unknowable,  // whether a writer holds it cannot be told
    MoveIn,      // renamed in from elsewhere, last written long before
};

// What the kernel tells of a step.
enum class Told { Name, Nothing, Overflow };

struct Step {
    double at;  // seconds after the watch starts; before it, below 0
    Act act;
    const char* name;
    Told told;
};

// A clock, a script and the writers of each file, as a watch senses them.
class ScriptedSenses final : public WatchSenses {
public:
    ScriptedSenses(std::string folder, std::vector<Step> steps, bool changesTold, double until,
                   std::atomic<std::int32_t>& ending)
        : folder_(std::move(folder)),
          steps_(std::move(steps)),
          changesTold_(changesTold),
          until_(At(until)),
          ending_(ending) {
        // What happened before the watch began lies there as it was left.
        while (next_ < steps_.size() && steps_[next_].at < 0) Apply(steps_[next_++]);
    }

    bool ChangesTold() const override { return changesTold_; }

    Changes Wait(Clock::time_point deadline) override {
        Changes changes;
        if (next_ < steps_.size() && At(steps_[next_].at) <= deadline) {
            const Step& step = steps_[next_++];
            now_ = std::max(now_, At(step.at));
            Apply(step);
            if (step.told == Told::Name) changes.names.push_back(step.name);
            changes.overflowed = step.told == Told::Overflow;
        } else if (deadline > until_) {
            now_ = until_;
            ending_.store(1);
            changes.woken = true;
        } else {
            // Nothing happens before a deadline that has passed already:
            // the real wait would return at once, and the watch spin.
            if (deadline <= now_) {
                ADD_FAILURE() << "a wait that ends before it begins, at " << Seconds();
                ending_.store(1);
            }
            now_ = std::max(now_, deadline);
        }
        return changes;
    }

    platform::Writers WritersOf(int, const std::string& name) override {
        const auto writers = writers_.find(name);
        return writers == writers_.end() ? platform::Writers::None : writers->second;
    }

    Clock::time_point Now() const override { return now_; }
    std::int64_t CalendarNow() const override { return CalendarAt(now_); }

    // The time since the watch began, as a table writes it.
    std::string Seconds() const {
        char text[32];
        std::snprintf(text, sizeof text, "%g",
                      std::chrono::duration<double>(now_ - kStart).count());
        return text;
    }

private:
    static inline const Clock::time_point kStart = Clock::time_point(std::chrono::hours(1));

    static Clock::time_point At(double seconds) {
        return kStart +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    static std::int64_t CalendarAt(Clock::time_point time) {
        return kCalendarStart +
               std::chrono::duration_cast<std::chrono::nanoseconds>(time - kStart).count();
    }

    void Apply(const Step& step) {
        const std::string path = folder_ + "/" + step.name;
        switch (step.act) {
            case Act::Write:
                fixtures::WriteFile(path, std::string(4096, 'w'));
                Stamp(path, step.at);
                break;
            case Act::MoveIn:
                fixtures::WriteFile(path, std::string(4096, 'm'));
                Stamp(path, step.at - kLongBefore);
                break;
            case Act::Grow: {
                const std::string contents = fixtures::ReadFile(path);
                fixtures::WriteFile(path, contents + std::string(4096, 'g'));
                Stamp(path, step.at);
                break;
            }
            case Act::Remove:
                ASSERT_EQ(::unlink(path.c_str()), 0) << path;
                break;
            case Act::Hold:
                writers_[step.name] = platform::Writers::Some;
                break;
            case Act::Close:
                writers_[step.name] = platform::Writers::None;
                break;
            case Act::Unknowable:
                writers_[step.name] = platform::Writers::Unknown;
                break;
        }
    }

    // The file's modification time set to the step's moment of the
    // calendar, as its writer's last write left it.
    static void Stamp(const std::string& path, double at) {
        const std::int64_t calendar = CalendarAt(At(at));
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(calendar / 1000000000), static_cast<long>(calendar % 1000000000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    const std::string folder_;
    const std::vector<Step> steps_;
    const bool changesTold_;
    const Clock::time_point until_;
    std::atomic<std::int32_t>& ending_;
    std::size_t next_ = 0;
    Clock::time_point now_ = kStart;
    std::map<std::string, platform::Writers> writers_;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    // Each entry handed over, as "name@seconds", in the order handed.
    Names handed;
    // The watch ends at the first wait that would go past this.
    double until = 20;
    // Whether the kernel tells this folder's changes at all.
    bool changesTold = true;
    // Entries whose move fails the first time they are handed over, for a
    // reason outside them (the result disk full, their name taken there).
    std::set<std::string> moveFails = {};
    // How many entries the watch counts as waiting when it ends.
    int waitingAtEnd = 0;
};

// The scan's part: take what is ready, then wait, until the watch ends.
struct Outcome {
    Names handed;
    int waitingAtEnd = -1;
};

Outcome Watch(const Case& row) {
    const fixtures::TempFolder scratch;
    std::atomic<std::int32_t> ending{0};
    ScriptedSenses senses(scratch.path(), row.steps, row.changesTold, row.until, ending);
    const platform::Folder folder = platform::Folder::Open(scratch.path());
    Arrivals::Times times;
    times.settleSeconds = kSettleSeconds;
    times.rescanSeconds = kRescanSeconds;
    Outcome run;
    Arrivals arrivals(folder, times, ending, senses,
                      [&](int waiting) { run.waitingAtEnd = waiting; });
    std::set<std::string> failed;
    do {
        EntrySource::Entry entry;
        while (arrivals.Next(&entry)) {
            EXPECT_EQ(entry.fullPath, scratch.path() + "/" + entry.name);
            run.handed.push_back(entry.name + "@" + senses.Seconds());
            if (row.moveFails.count(entry.name) != 0 && failed.insert(entry.name).second) {
                arrivals.TryAgainLater(entry.name);
            }
        }
    } while (arrivals.Wait());
    EXPECT_FALSE(arrivals.FolderGone());
    return run;
}

const Case kCases[] = {
    {"a recording made and closed is taken once its settle time is over",
     {{1, Act::Write, "a", Told::Name}},
     {"a@11"}},
    {"what lay long still when the watch began is taken at once",
     {{-1000, Act::Write, "a", Told::Nothing}},
     {"a@0"}},
    {"what was written moments before the watch began waits the rest of its settle time",
     {{-4, Act::Write, "a", Told::Nothing}},
     {"a@6"}},
    {"a recording grown with no change told waits its settle time again",
     {{1, Act::Write, "a", Told::Name}, {5, Act::Grow, "a", Told::Nothing}},
     {"a@21"},
     30},
    {"a recording handed over and grown untold is handed again after the next listing",
     {{-1000, Act::Write, "a", Told::Nothing}, {100, Act::Grow, "a", Told::Nothing}},
     {"a@0", "a@310"},
     320},
    {"a recording removed untold before its settle time is never handed over",
     {{1, Act::Write, "a", Told::Name}, {5, Act::Remove, "a", Told::Nothing}},
     {}},
    {"a recording held open and removed untold is forgotten at the next listing",
     {{1, Act::Hold, "a", Told::Nothing},
      {1, Act::Write, "a", Told::Name},
      {20, Act::Remove, "a", Told::Nothing}},
     {},
     301},
    {"an overflowed queue of changes is made up for by a listing at once",
     {{1, Act::Write, "b", Told::Nothing}, {1, Act::Write, "a", Told::Overflow}},
     {"a@11", "b@11"}},
    {"on a disk that tells nothing, a recording is found by the listing at the rescan",
     {{1, Act::Write, "a", Told::Nothing}},
     {"a@300"},
     301,
     false},
    {"a recording a writer holds is taken once its closing is told",
     {{1, Act::Hold, "a", Told::Nothing},
      {1, Act::Write, "a", Told::Name},
      {30, Act::Close, "a", Told::Name}},
     {"a@30"},
     40},
    {"on a disk that tells nothing, a held recording is looked at again each settle time",
     {{-1000, Act::Hold, "a", Told::Nothing},
      {-1000, Act::Write, "a", Told::Nothing},
      {15, Act::Close, "a", Told::Nothing}},
     {"a@20"},
     30,
     false},
    {"a recording whose writers cannot be told is taken once it has stood still",
     {{1, Act::Unknowable, "a", Told::Nothing}, {1, Act::Write, "a", Told::Name}},
     {"a@11"}},
    {"a recording whose move failed is handed again after the next listing, not before",
     {{1, Act::Write, "a", Told::Name}},
     {"a@11", "a@300"},
     301,
     true,
     {"a"}},
    {"a recording handed over is not handed again at a listing while it stays as it was",
     {{1, Act::Write, "a", Told::Name}},
     {"a@11"},
     601},
    {"a name freed by a move and taken by a recording moved in is a new arrival, long still",
     {{1, Act::Write, "a", Told::Name},
      {20, Act::Remove, "a", Told::Name},
      {40, Act::MoveIn, "a", Told::Name}},
     {"a@11", "a@40"},
     60},
    {"on a disk that tells nothing, a name freed and taken again is found by the listing",
     {{-1000, Act::Write, "a", Told::Nothing},
      {20, Act::Remove, "a", Told::Nothing},
      {40, Act::Write, "a", Told::Nothing}},
     {"a@0", "a@310"},
     320,
     false},
};

TEST(ArrivalsTest, EachEntryIsHandedOverOnceItIsComplete) {
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.what);
        const Outcome run = Watch(row);
        EXPECT_EQ(run.handed, row.handed);
        EXPECT_EQ(run.waitingAtEnd, row.waitingAtEnd);
    }
}

}  // namespace
}  // namespace core
