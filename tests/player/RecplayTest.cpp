// The player library as the program loads it: librecplay.so bound by ordinal,
// driven through the frame grabber with a window on the test's thread.
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <map>
#include <memory>
#include <vector>

#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "platform/QueuedWindow.h"
#include "player/FirstFrame.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace capture {
namespace {

using fixtures::TempFolder;

class MainWindow : public platform::QueuedWindow {
public:
    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override {
        if (message == WM_PLAYER_NOTIFY) {
            ++notifications[static_cast<int>(lParam)];
            return OnPlayerNotify(wParam, lParam);
        }
        return 0;
    }
    std::map<int, int> notifications;
};

class PreviewArea : public platform::QueuedWindow {
public:
    platform::LResult HandleMessage(platform::Message, platform::WParam,
                                    platform::LParam) override {
        return 0;
    }
    void ShowFrame(const platform::FrameView& frame) override {
        shown.push_back({frame.width, frame.height});
    }
    std::vector<std::pair<int, int>> shown;
};

class RecplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(LoadPlayerLibrary(&error)) << error;
    }
    void SetUp() override {
        ASSERT_TRUE(LoadPlayerLibrary());
        recording_ = folder_ / "camera.mp4";
        fixtures::MustWriteRecording(recording_, fixtures::RecordingPlan());
    }

    // A second recording, of another size and container.
    std::string SmallRecording() {
        const std::string small = folder_ / "small.mkv";
        fixtures::RecordingPlan plan;
        plan.muxer = "matroska";
        plan.width = 176;
        plan.height = 144;
        fixtures::MustWriteRecording(small, plan);
        return small;
    }

    TempFolder folder_;
    std::string recording_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kFrameBufferSize);
};

TEST_F(RecplayTest, GrabDeliversTheDecodedFrameWithoutSleeping) {
    MainWindow window;
    PreviewArea preview;
    CaptureStartup(&window);
    ASSERT_EQ(GrabFrame(buffer_.data(), &preview, recording_.c_str()), playerapi::FrameStatus::Ok);
    EXPECT_EQ(window.notifications[1], 1);
    OwnedImage image(FrameToImage(buffer_.data()));
    ASSERT_TRUE(image);

    player::Frame direct;
    ASSERT_EQ(player::DecodeFirstFrame(recording_, player::Limits(), &direct),
              playerapi::FrameStatus::Ok);
    EXPECT_EQ(image->width, direct.width);
    EXPECT_EQ(image->height, direct.height);
    EXPECT_TRUE(std::equal(direct.bgra.begin(), direct.bgra.end(),
                           reinterpret_cast<std::uint8_t*>(image->imageData)));

    // The preview frame reaches the area only through the window's thread.
    EXPECT_TRUE(preview.shown.empty());
    window.Pump();
    EXPECT_EQ(preview.shown, (std::vector<std::pair<int, int>>{{352, 288}}));
    CaptureShutdown();
}

TEST_F(RecplayTest, ABusyWindowIsHandedOnlyTheLatestPreview) {
    const std::string small = SmallRecording();

    MainWindow window;
    PreviewArea preview;
    CaptureStartup(&window);
    // Frames come faster than the window takes them: one hand-back waits,
    // and it fetches the newest frame, not the first.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(GrabFrame(buffer_.data(), &preview, recording_.c_str()),
                  playerapi::FrameStatus::Ok);
    ASSERT_EQ(GrabFrame(buffer_.data(), &preview, small.c_str()), playerapi::FrameStatus::Ok);
    window.Pump();
    EXPECT_EQ(window.notifications[2], 1);
    EXPECT_EQ(preview.shown, (std::vector<std::pair<int, int>>{{176, 144}}));
    // Once the window has caught up, the next frame is handed over again.
    ASSERT_EQ(GrabFrame(buffer_.data(), &preview, recording_.c_str()), playerapi::FrameStatus::Ok);
    window.Pump();
    EXPECT_EQ(preview.shown, (std::vector<std::pair<int, int>>{{176, 144}, {352, 288}}));
    CaptureShutdown();
}

TEST_F(RecplayTest, PreviewArrivingAfterShutdownIsFreedNotDrawn) {
    MainWindow window;
    PreviewArea preview;
    CaptureStartup(&window);
    ASSERT_EQ(GrabFrame(buffer_.data(), &preview, recording_.c_str()), playerapi::FrameStatus::Ok);
    CaptureShutdown();
    window.Pump();
    EXPECT_EQ(window.notifications[2], 1);
    EXPECT_TRUE(preview.shown.empty());
}

TEST_F(RecplayTest, HandBackIgnoresValuesItNeverHandedOut) {
    EXPECT_EQ(Player().handBack(0), 0);
    EXPECT_EQ(Player().handBack(0x1234), 0);
    EXPECT_EQ(OnPlayerNotify(0xdeadbeef, PLAYER_NOTIFY_HAND_BACK), 1);
}

TEST_F(RecplayTest, SeveralPortsAndNoWindow) {
    const std::string other = SmallRecording();

    const PlayerLibrary& player = Player();
    player.startup(0);
    player.notifyWindow(nullptr, WM_PLAYER_NOTIFY);
    const PlayPort first = player.getPort(1);
    const PlayPort second = player.getPort(1);
    EXPECT_NE(first, second);
    ASSERT_NE(player.openFile(first, recording_.c_str()), 0);
    ASSERT_NE(player.openFile(second, other.c_str()), 0);
    EXPECT_EQ(player.displayWindow(first, nullptr, nullptr, 1), 1);
    player.play(first);
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_NE(player.pictureSize(second, &width, &height), 0);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    ASSERT_NE(player.pictureSize(first, &width, &height), 0);
    EXPECT_EQ(width, 352);
    EXPECT_NE(player.capture(first, buffer_.data()), 0);
    EXPECT_EQ(player.freePort(first), 1);
    EXPECT_EQ(player.freePort(first), 0);
    EXPECT_EQ(player.pictureSize(first, &width, &height), 0);
    EXPECT_EQ(player.freePort(second), 1);
    player.shutdown();
}

TEST_F(RecplayTest, UnopenedPortsAnswerNothing) {
    const PlayerLibrary& player = Player();
    const PlayPort port = player.getPort(1);
    std::int32_t width = 0;
    std::int32_t height = 0;
    EXPECT_EQ(player.openFile(port, (folder_ / "missing.mp4").c_str()), 0);
    EXPECT_EQ(player.openFile(port, nullptr), 0);
    EXPECT_EQ(player.pictureSize(port, &width, &height), 0);
    EXPECT_EQ(player.capture(port, buffer_.data()), 0);
    EXPECT_EQ(player.freePort(port), 1);
}

TEST_F(RecplayTest, HundredGrabsLeaveNothingBehind) {
    // Run under AddressSanitizer, a leak anywhere on this path fails the run.
    MainWindow window;
    PreviewArea preview;
    for (int scan = 0; scan < 4; ++scan) {
        CaptureStartup(&window);
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(GrabFrame(buffer_.data(), &preview, recording_.c_str()),
                      playerapi::FrameStatus::Ok);
            OwnedImage image(FrameToImage(buffer_.data()));
            ASSERT_TRUE(image);
            if (i % 10 == 0) window.Pump();
        }
        CaptureShutdown();
        window.Pump();
    }
}

}  // namespace
}  // namespace capture
