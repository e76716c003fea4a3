// Runs one scan on a thread of its own and serves it from the calling
// thread until it has ended: how the tests and the benchmarks start a scan
// that shows pictures as the window's does (the window starts its own
// worker, since its thread is the toolkit's). A scan that shows none
// notifies no window and needs no such thread: the command line calls
// RunScan on its own.
//
// During every grab the player notifies the scan's main window and waits
// for the notification to be handled, so the calling thread serves that
// window while the scan runs. The caller sets context.running to 1 first; a
// stop may clear it at any time, from any thread or a signal handler.
#pragma once

#include "core/Scan.h"
#include "core/ScanContext.h"
#include "core/ScanObserver.h"
#include "platform/QueuedWindow.h"

namespace core {

// A window without a toolkit that only hands the player's notifications to
// the grabber, on the thread that made it and pumps it (or that grabs).
class PlayerNotifications : public platform::QueuedWindow {
public:
    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override;
};

// The scan's main window is one of the runner's own that does nothing but
// hand the player's notifications to the grabber.
ScanResult RunScanOnThread(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
                           FrameBufferSource source = &AllocateFrameBuffer);

// The scan's main window is `window`, which must hand WM_PLAYER_NOTIFY to
// capture::OnPlayerNotify and outlive the call; the context's own main
// window is put back afterwards.
ScanResult RunScanOnThread(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
                           FrameBufferSource source, platform::QueuedWindow& window);

}  // namespace core
