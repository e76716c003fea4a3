/*
 * Keeps the figures a watch reports (recordings sorted today, entries waiting, proposals waiting,
 * the last error) and shows them as one line after each event. OnEntry, Idle, Failed, OnSampleKept
 * and ProposalsWait update their own figure and then call Show, which writes the console status
 * every time but tells the service manager only when the line changed, either at once when the
 * watch waits or at most once a second. The sorted count is tied to a local-day key and restarts
 * at zero when that key changes. The first Idle tells the service manager the watch is ready.
 */
#include "cli/WatchStatus.h"

#include <time.h>

#include "cli/Console.h"
#include "cli/EntryReport.h"

namespace cli {

namespace {

// The local day, to count what was sorted today.
int Today() {
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // tm_yday runs 0 to 365, never reaching 1000, so keys of different years never collide, and
    // the key changes at local midnight.
    return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

}  // namespace

WatchStatus::WatchStatus(Console& console, ServiceNotifier& notifier)
    : console_(console), notifier_(notifier), day_(Today()) {}

void WatchStatus::Failed(const std::string& why) {
    lastError_ = why;
    Show(true);
}

void WatchStatus::OnEntry(const core::EntryOutcome& outcome) {
    const std::string name = TerminalName(outcome.name);
    // Only a completed move counts as sorted; a move tried and failed becomes the last error,
    // shown at the next Show.
    if (outcome.move && outcome.move->result == platform::MoveResult::Moved) {
        CountSorted();
        console_.Line(name + " -> " + outcome.matchLabel);
    } else if (outcome.move) {
        // Said with its reason by the report's own error line.
        lastError_ = name + " stays: " + MoveReason(*outcome.move);
    } else if (!outcome.hasFrame()) {
        console_.Warning(name + " stays: it gives no picture (" +
                         playerapi::ReasonCode(outcome.grab) +
                         "); it is looked at again once it changes");
    } else {
        console_.Line(name + " stays: it matches no camera");
    }
    notifier_.Alive();
    Show(false);
}

void WatchStatus::OnSampleKept(int, const std::string& label, const std::string& path,
                               playerapi::FrameStatus, std::int64_t) {
    Failed(label + " (" + TerminalName(path) +
           ") gives no picture: the picture it gave before stands in");
}

void WatchStatus::Idle(int waiting) {
    waiting_ = waiting;
    // Ready is sent once, at the first Idle, after what lay there at start has been handled.
    if (!ready_) {
        ready_ = true;
        notifier_.Ready();
    }
    notifier_.Alive();
    Show(true);
}

void WatchStatus::ProposalsWait(const std::string& what) {
    proposals_ = what;
    Show(true);
}

void WatchStatus::CountSorted() {
    const int today = Today();
    if (today != day_) {
        day_ = today;
        sortedToday_ = 0;
    }
    ++sortedToday_;
}

void WatchStatus::Show(bool waits) {
    // Checked here too, so after midnight the line shows 0 even when nothing has been sorted yet.
    if (Today() != day_) {
        day_ = Today();
        sortedToday_ = 0;
    }
    std::string line =
        std::to_string(sortedToday_) + " sorted today, " + std::to_string(waiting_) + " waiting";
    if (!proposals_.empty()) line += "; " + proposals_ + " until the cameras are reloaded";
    if (!lastError_.empty()) line += "; last error: " + lastError_;
    console_.Status(line);
    const auto now = std::chrono::steady_clock::now();
    // An unchanged line is never sent again; a changed one goes at once from Idle, Failed or
    // ProposalsWait, but from OnEntry only if a second has passed since the last send. toldAt_
    // starts at the clock's epoch, so the first changed line always goes.
    if (line != told_ && (waits || now - toldAt_ >= std::chrono::seconds(1))) {
        notifier_.Status(line);
        told_ = line;
        toldAt_ = now;
    }
}

}  // namespace cli
