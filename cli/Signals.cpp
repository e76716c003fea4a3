/*
 * Signal handlers only store into lock-free atomics, and the rest of the run reads them. Before a
 * scan or a wait, the run registers its own flag and wake descriptor through StopsScan and
 * EndsWait. A stop sets the interrupted mark, clears the scan's running flag, stops opens and ends
 * the wait. A reload marks itself and ends the wait, and a proposals ask only wakes it. Later the
 * run polls Interrupted, ReloadAsked, TakeReload and TakeProposalsAsk.
 */
#include "cli/Signals.h"

#include <signal.h>

#include "capture/FrameGrabber.h"
#include "platform/FolderChanges.h"

namespace cli {

namespace {

// A handler may only touch atomics that never take a lock, so a build where these would need one
// fails here.
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<std::atomic<std::int32_t>*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the flags are set from a signal handler");

// The handlers read these caller-owned flags when a signal comes, so a flag must outlive its
// registration until null replaces it.
std::atomic<std::atomic<std::int32_t>*> scanRunning{nullptr};
std::atomic<std::atomic<std::int32_t>*> waitEnding{nullptr};
std::atomic<int> wakeDescriptor{-1};
std::atomic<int> interrupted{0};
std::atomic<int> reloadAsked{0};
std::atomic<int> proposalsAsked{0};

// The ending flag is set before the wake, so the woken wait already sees it.
void EndWait() {
    if (std::atomic<std::int32_t>* ending = waitEnding.load()) ending->store(1);
    platform::WakeFolderChanges(wakeDescriptor.load());
}

void OnStop(int) {
    interrupted.store(1);
    if (std::atomic<std::int32_t>* running = scanRunning.load()) running->store(0);
    capture::StopOpens();  // and the decodes under way give up at once
    EndWait();
}

void OnReload(int) {
    reloadAsked.store(1);
    EndWait();
}

// Wakes the watch's wait without ending it: the scan goes on, and the
// proposals are made where it waits.
void OnProposalsAsk(int) {
    proposalsAsked.store(1);
    platform::WakeFolderChanges(wakeDescriptor.load());
}

void Catch(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, calls these signals interrupt resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchSignals(bool hangUpReloads) {
    Catch(SIGINT, &OnStop);
    Catch(SIGTERM, &OnStop);
    Catch(SIGHUP, hangUpReloads ? &OnReload : &OnStop);
    if (hangUpReloads) Catch(SIGUSR1, &OnProposalsAsk);
}

void CatchReloads() {
    Catch(SIGHUP, &OnReload);
    Catch(SIGUSR1, &OnProposalsAsk);
}

void StopsScan(std::atomic<std::int32_t>* running) { scanRunning.store(running); }

void EndsWait(std::atomic<std::int32_t>* ending, int descriptor) {
    waitEnding.store(ending);
    wakeDescriptor.store(descriptor);
}

bool Interrupted() { return interrupted.load() != 0; }

bool ReloadAsked() { return reloadAsked.load() != 0; }

// The exchange reads and clears in one step, so a signal arriving in between is kept for the next
// call.
bool TakeReload() { return reloadAsked.exchange(0) != 0; }

bool TakeProposalsAsk() { return proposalsAsked.exchange(0) != 0; }

}  // namespace cli
