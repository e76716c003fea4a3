// What whole-scan tests share: a main window without a toolkit that lives on
// the test's thread, records every progress message, answers the summary box
// and routes the player's notifications as the real window does; and a test
// fixture with a scan folder, a result folder and a context wired to that
// window, with our player library loaded.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <chrono>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ScanWorker.h"
#include "app/WindowScanReport.h"
#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "core/Scan.h"
#include "core/ScanRunner.h"
#include "platform/QueuedWindow.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace core {

using app::SCAN_PROGRESS_DONE;
using app::SCAN_PROGRESS_POS;
using app::SCAN_PROGRESS_RANGE;
using app::WindowScanReport;
using app::WM_SCAN_PROGRESS;

class FakeMainWindow : public PlayerNotifications {
public:
    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override {
        if (message == capture::WM_PLAYER_NOTIFY) {
            if (lParam == capture::PLAYER_NOTIFY_CAPTURE_DONE) ++captures;
            if (onCapture) onCapture(captures);
            return PlayerNotifications::HandleMessage(message, wParam, lParam);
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
        boxTexts.push_back(text);
        boxCaption = caption;
        boxType = type;
        return (type & platform::MB_TYPEMASK) == platform::MB_YESNO ? yesNoAnswer : platform::IDOK;
    }

    std::vector<std::string> events;
    std::vector<int> positions;
    int captures = 0;
    std::string boxText;  // the last box's
    std::vector<std::string> boxTexts;
    int yesNoAnswer = platform::IDYES;
    std::string boxCaption;
    unsigned boxType = 99;
    std::function<void(int)> onCapture;
    std::function<void(platform::WParam)> onProgress;
};

// Runs one scan of `context` on a worker thread while this thread serves
// `window`, which hears it as the main window does; `source` replaces the
// frame buffer's allocation when given.
inline ScanSummary ServeScan(ScanContext& context, FakeMainWindow& window,
                             FrameBufferSource source = nullptr) {
    context.running = 1;
    context.mainWindow = &window;
    WindowScanReport report(context);
    return RunScanOnThread(context, ScanOptions{}, report, source ? source : &AllocateFrameBuffer,
                           window)
        .summary;
}

// A plain list of labels that counts how often a scan reads them: in the
// window each read is a round trip to the window's thread.
class CountedLabels : public LabelVector {
public:
    std::string Text(int position) const override {
        ++reads;
        return LabelVector::Text(position);
    }
    mutable std::atomic<int> reads{0};
};

class ScanFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::SetApplicationName("kestrelSort");  // as the program names itself
        std::string error;
        ASSERT_TRUE(capture::LoadPlayerLibrary(&error)) << error;
    }
    void SetUp() override {
        ASSERT_TRUE(capture::LoadPlayerLibrary());
        ::mkdir(scan().c_str(), 0777);
        ::mkdir(result().c_str(), 0777);
        context_.scanFolder = scan();
        context_.resultFolder = result();
        context_.mainWindow = &window_;
        context_.previewWindow = &window_;
    }
    std::string scan() const { return root_ / "scan"; }
    std::string result() const { return root_ / "result"; }
    ScanSummary Scan(FrameBufferSource source = nullptr) {
        return ServeScan(context_, window_, source);
    }

    fixtures::TempFolder root_;
    FakeMainWindow window_;
    CountedLabels labels_;
    ScanContext context_{labels_};
};

// A scan with one sample and no preview, sorting into sorted().
class OneSampleScanFixture : public ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        context_.previewWindow = nullptr;
        fixtures::RecordingPlan sample;
        sample.moment = 70;
        fixtures::MustWriteRecording(root_ / "sample.mp4", sample);
        context_.samples.AddSample(root_ / "sample.mp4");
    }
    std::string sorted() const { return result() + "/样本-1"; }
};

}  // namespace core
