/*
 * Runs a scan on a worker thread while the calling thread serves a queued window that stands in as
 * the scan's main window. The worker stores the result, sets a flag and wakes the window. The
 * caller stops serving once it sees that flag, joins the worker and then puts back the context's
 * previous main window.
 */
#include "core/ScanRunner.h"

#include <atomic>
#include <thread>

#include "capture/FrameGrabber.h"

namespace core {

platform::LResult PlayerNotifications::HandleMessage(platform::Message message,
                                                     platform::WParam wParam,
                                                     platform::LParam lParam) {
    return message == capture::WM_PLAYER_NOTIFY ? capture::OnPlayerNotify(wParam, lParam) : 0;
}

ScanResult RunScanOnThread(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
                           FrameBufferSource source) {
    PlayerNotifications window;
    return RunScanOnThread(context, options, observer, source, window);
}

ScanResult RunScanOnThread(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
                           FrameBufferSource source, platform::QueuedWindow& window) {
    const platform::WindowHandle previous = context.mainWindow;
    context.mainWindow = &window;
    std::atomic<bool> finished{false};
    ScanResult result;
    std::thread worker([&] {
        result = RunScan(context, options, source, observer);
        // Set before Wake, so the woken serving loop finds its condition true and returns.
        finished = true;
        window.Wake();
    });
    // However long the scan (a watch runs for years), waking only when the
    // scan asks something of this thread or has ended.
    window.ServeUntil([&] { return finished.load(); });
    // Joined before the context is restored and the result read, so the worker no longer touches
    // either.
    worker.join();
    context.mainWindow = previous;
    return result;
}

}  // namespace core
