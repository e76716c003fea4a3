// A main window for scans without a toolkit: it lives on the test's thread,
// records every progress message, answers the summary box and routes the
// player's notifications, as the real window does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/ScanWorker.h"
#include "platform/QueuedWindow.h"

namespace core {

class FakeMainWindow : public platform::QueuedWindow {
public:
    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override {
        if (message == capture::WM_PLAYER_NOTIFY) {
            if (lParam == capture::PLAYER_NOTIFY_CAPTURE_DONE) ++captures;
            if (onCapture) onCapture(captures);
            return capture::OnPlayerNotify(wParam, lParam);
        }
        if (message != WM_SCAN_PROGRESS) return 0;
        if (wParam == SCAN_PROGRESS_RANGE) {
            const auto* pair = reinterpret_cast<const std::int32_t*>(lParam);
            events.push_back("range " + std::to_string(pair[0]) + " " + std::to_string(pair[1]));
        } else if (wParam == SCAN_PROGRESS_POS) {
            events.push_back("pos " + std::to_string(lParam));
            positions.push_back(static_cast<int>(lParam));
        } else if (wParam == SCAN_PROGRESS_DONE) {
            events.push_back("done");
        }
        if (onProgress) onProgress(wParam);
        return 1;
    }
    int ShowMessageBox(const std::string& text, const std::string& caption,
                       unsigned type) override {
        events.push_back("box");
        boxText = text;
        boxCaption = caption;
        boxType = type;
        return platform::IDOK;
    }

    std::vector<std::string> events;
    std::vector<int> positions;
    int captures = 0;
    std::string boxText;
    std::string boxCaption;
    unsigned boxType = 99;
    std::function<void(int)> onCapture;
    std::function<void(platform::WParam)> onProgress;
};

// Runs one scan of `context` on a worker thread while this thread serves
// `window`; `source` replaces the frame buffer's allocation when given.
inline ScanSummary ServeScan(ScanContext& context, FakeMainWindow& window,
                             FrameBufferSource source = nullptr) {
    context.running = 1;
    std::atomic<bool> finished{false};
    ScanSummary summary;
    std::thread worker([&] {
        if (source) {
            summary = RunScan(context, source);
        } else {
            ScanWorker(&context);
        }
        finished = true;
    });
    const bool done = window.PumpUntil([&] { return finished.load(); }, std::chrono::minutes(10));
    worker.join();
    EXPECT_TRUE(done);
    return summary;
}

}  // namespace core
