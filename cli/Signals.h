// The signals that end or change a run: Ctrl-C, SIGTERM and SIGHUP stop a
// scan (no move starts after it; a move under way ends or rolls back). A
// watch takes SIGHUP to read its cameras again instead, between two
// recordings, and SIGUSR1 to make proposals once it waits (it wakes the wait
// without ending it). A second signal does the same again, nothing more.
#pragma once

#include <atomic>
#include <cstdint>

namespace cli {

// From now on; `hangUpReloads` for a watch.
void CatchSignals(bool hangUpReloads);
// SIGHUP and SIGUSR1 alone, as a watch takes them, from the start of a
// watch on: one
// asked while the watch still checks its folders and samples (an
// administrator's, a rotation's) is a reload once it waits, not its end.
void CatchReloads();
// The flag of the scan a stop ends (null: none runs).
void StopsScan(std::atomic<std::int32_t>* running);
// The flag a stop or a reload sets to end a watch's wait, and the descriptor
// that wakes it (see platform::WakeFolderChanges); null and -1: none.
void EndsWait(std::atomic<std::int32_t>* ending, int wakeDescriptor);
// Whether a stop signal came.
bool Interrupted();
// Whether a reload was asked since the last call of TakeReload, which
// forgets it.
bool ReloadAsked();
bool TakeReload();
// Whether proposals were asked for (SIGUSR1) since the last call, which
// forgets it.
bool TakeProposalsAsk();

}  // namespace cli
