// The player library as the program loads it: librecplay.so bound by ordinal,
// driven through the frame grabber with a window on the test's thread.
#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "platform/QueuedWindow.h"
#include "player/FirstFrame.h"
#include "tests/fixtures/FileWatch.h"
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

// A port keeps the picture in the forms it was opened for: grey levels alone
// give no colours to capture and nothing to preview, colours alone no grey
// levels; forms it does not know open nothing.
TEST_F(RecplayTest, APortKeepsThePictureInTheFormsItWasOpenedFor) {
    player::Limits limits;
    limits.forms.grey = true;
    player::Frame direct;
    ASSERT_EQ(player::DecodeFirstFrame(recording_, limits, &direct), playerapi::FrameStatus::Ok);
    MainWindow window;
    PreviewArea preview;
    const PlayerLibrary& player = Player();
    CaptureStartup(&window);
    const int colour = playerapi::kColourPicture;
    const int grey = playerapi::kGreyPicture;
    const struct {
        int pictures;
        bool opens, colours, greyLevels;
    } cases[] = {{colour, true, true, false},       {grey, true, false, true},
                 {colour | grey, true, true, true}, {0, false, false, false},
                 {4, false, false, false},          {grey | 8, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        const PlayPort port = player.getPort(1);
        ASSERT_EQ(player.openPictures(port, recording_.c_str(), 0, c.pictures) != 0, c.opens);
        if (c.opens) {
            player.displayWindow(port, &preview, nullptr, 1);
            player.play(port);
            std::vector<std::uint8_t> colours(kFrameBufferSize);
            std::vector<std::uint8_t> levels(kFrameBufferSize);
            EXPECT_EQ(player.capture(port, colours.data()) != 0, c.colours);
            EXPECT_EQ(player.captureGrey(port, levels.data()) != 0, c.greyLevels);
            if (c.colours) {
                EXPECT_TRUE(std::equal(direct.bgra.begin(), direct.bgra.end(), colours.begin()));
            }
            if (c.greyLevels) {
                EXPECT_TRUE(std::equal(direct.grey.begin(), direct.grey.end(), levels.begin()));
            }
            preview.shown.clear();
            window.Pump();
            EXPECT_EQ(preview.shown.size(), c.colours ? 1u : 0u);
        }
        EXPECT_EQ(player.freePort(port), 1);
    }
    CaptureShutdown();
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

// What an open gives for a recording that was read ahead: the file as it is
// when it is opened, whatever became of it since it was read.
TEST_F(RecplayTest, AnOpenAfterReadingAheadGivesTheFileAsItIsNow) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::string& other)> change;
    };
    const Case cases[] = {
        {"left alone", [](const std::string&, const std::string&) {}},
        {"another recording renamed over it",
         [](const std::string& path, const std::string& other) {
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
        {"rewritten in place with another recording",
         [](const std::string& path, const std::string& other) {
             fixtures::WriteFile(path, fixtures::ReadFile(other));
         }},
        {"its modification time alone changed (touched)",
         [](const std::string& path, const std::string&) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"its change time alone changed (its mode set again)",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
         }},
        {"rewritten in place at its size, its modification time set back",
         [](const std::string& path, const std::string&) {
             struct stat before;
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             fixtures::WriteFile(path, std::string(static_cast<std::size_t>(before.st_size), '\0'));
             const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"removed",
         [](const std::string& path, const std::string&) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a folder now",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         }},
    };
    const PlayerLibrary& player = Player();
    ASSERT_NE(player.nextRecordings, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_ / "read-ahead.mp4";
        fixtures::MustWriteRecording(path, fixtures::RecordingPlan());
        const std::string other = SmallRecording();
        fixtures::FileWatch watch(path);
        player.startup(0);
        // The first on the list is the opener's to decode; the threads read
        // the ones after it.
        const char* next[] = {other.c_str(), path.c_str()};
        ASSERT_EQ(player.nextRecordings(next, 2, playerapi::kColourPicture), 1);
        watch.WaitForReadingClosed();  // read ahead, before it changes
        c.change(path, other);

        player::Frame now;
        const playerapi::FrameStatus expected =
            player::DecodeFirstFrame(path, player::Limits(), &now);
        const PlayPort port = player.getPort(1);
        EXPECT_EQ(player.openFile(port, path.c_str()) != 0, expected == playerapi::FrameStatus::Ok);
        if (expected == playerapi::FrameStatus::Ok) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            ASSERT_NE(player.pictureSize(port, &width, &height), 0);
            EXPECT_EQ(width, now.width);
            EXPECT_EQ(height, now.height);
            ASSERT_NE(player.capture(port, buffer_.data()), 0);
            EXPECT_TRUE(std::equal(now.bgra.begin(), now.bgra.end(), buffer_.begin()));
        }
        player.freePort(port);
        player.shutdown();
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
        ::unlink(other.c_str());
    }
}

// A recording read ahead is read once: its open takes the picture without
// opening the file again. A shut-down forgets what was read, and cuts short
// at once a reading ahead that would take seconds.
TEST_F(RecplayTest, ReadAheadReadsARecordingOnceAndEndsWithTheScan) {
    const PlayerLibrary& player = Player();
    const std::string first = SmallRecording();
    const char* next[] = {first.c_str(), recording_.c_str()};
    EXPECT_EQ(player.nextRecordings(next, 2, playerapi::kColourPicture), 0);  // no scan under way

    fixtures::FileWatch watch(recording_);
    player.startup(0);
    ASSERT_EQ(player.nextRecordings(next, 2, playerapi::kColourPicture), 1);
    watch.WaitForReadingClosed();
    PlayPort port = player.getPort(1);
    EXPECT_NE(player.openFile(port, recording_.c_str()), 0);
    EXPECT_EQ(watch.Opens(), 1);
    player.freePort(port);
    player.shutdown();

    player.startup(0);
    ASSERT_EQ(player.nextRecordings(next, 2, playerapi::kColourPicture), 1);
    watch.WaitForReadingClosed();
    player.shutdown();
    player.startup(0);
    port = player.getPort(1);
    EXPECT_NE(player.openFile(port, recording_.c_str()), 0);
    EXPECT_EQ(watch.Opens(), 3);  // read again: the picture read before is gone
    player.freePort(port);
    player.shutdown();

    // Seconds of decoding that cannot be interrupted inside the picture: a
    // JPEG 2000 picture full of grain.
    const std::string costly = folder_ / "grain.mkv";
    fixtures::RecordingPlan plan;
    plan.muxer = "matroska";
    plan.codec = "jpeg2000";
    plan.width = 3840;
    plan.height = 2160;
    plan.grain = 64;
    plan.frames = 1;
    fixtures::MustWriteRecording(costly, plan);
    fixtures::FileWatch costlyWatch(costly);
    const char* slow[] = {first.c_str(), costly.c_str()};
    player.startup(0);
    ASSERT_EQ(player.nextRecordings(slow, 2, playerapi::kColourPicture), 1);
    costlyWatch.WaitForOpen();
    const auto start = std::chrono::steady_clock::now();
    player.shutdown();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// Every container and codec the player reads is read ahead, whatever the
// container says of the pictures' size before one is decoded (MP4 says
// nothing of an MPEG-4 part 2 picture's): the open takes the picture read
// ahead and does not read the file again. A size that nothing tells counted
// as the largest picture allowed, more than the reading ahead may hold at
// once, so the opener decoded every such recording itself.
TEST_F(RecplayTest, EveryFormatIsReadAheadAndReadOnce) {
    const PlayerLibrary& player = Player();
    const std::string first = SmallRecording();
    std::vector<fixtures::RecordingPlan> plans;
    for (fixtures::RecordingPlan plan : fixtures::SupportedFormats()) {
        plans.push_back(plan);
        // Decoders' edges weigh most on a small picture.
        plan.width = 176;
        plan.height = 144;
        plans.push_back(plan);
    }
    for (const fixtures::RecordingPlan& plan : plans) {
        SCOPED_TRACE(plan.muxer + "/" + plan.codec + " " + std::to_string(plan.width));
        const std::string path = folder_ / ("ahead." + fixtures::ExtensionFor(plan.muxer));
        fixtures::MustWriteRecording(path, plan);
        player::Frame plain;
        ASSERT_EQ(player::DecodeFirstFrame(path, player::Limits(), &plain),
                  playerapi::FrameStatus::Ok);

        fixtures::FileWatch watch(path);
        player.startup(0);
        const char* next[] = {first.c_str(), path.c_str()};
        ASSERT_EQ(player.nextRecordings(next, 2, playerapi::kColourPicture), 1);
        watch.WaitForReadingClosed();
        const PlayPort port = player.getPort(1);
        ASSERT_NE(player.openFile(port, path.c_str()), 0);
        EXPECT_EQ(watch.Opens(), 1);
        ASSERT_NE(player.capture(port, buffer_.data()), 0);
        EXPECT_TRUE(std::equal(plain.bgra.begin(), plain.bgra.end(), buffer_.begin()));
        player.freePort(port);
        player.shutdown();
        ::unlink(path.c_str());
    }
}

// A picture read ahead serves an open that asks for forms it was read in:
// the window's scan under a rule of grey levels asks for colours and grey
// levels, and its recordings are read once, as under its own rule. One read
// in fewer forms than the open asks for is read again, and either way the
// open gives what a decode of its own gives.
TEST_F(RecplayTest, ReadAheadServesTheFormsItWasReadIn) {
    constexpr int kColour = playerapi::kColourPicture;
    constexpr int kGrey = playerapi::kGreyPicture;
    const struct {
        int ahead;
        int open;
        int opens;  // of the file, reading ahead included
    } cases[] = {
        {kColour | kGrey, kColour | kGrey, 1},
        {kColour | kGrey, kColour, 1},
        {kColour | kGrey, kGrey, 1},
        {kColour, kColour | kGrey, 2},
    };
    const PlayerLibrary& player = Player();
    const std::string first = SmallRecording();
    player::Limits both;
    both.forms.grey = true;
    player::Frame plain;
    ASSERT_EQ(player::DecodeFirstFrame(recording_, both, &plain), playerapi::FrameStatus::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ahead) + " ahead, " + std::to_string(c.open) + " opened");
        fixtures::FileWatch watch(recording_);
        player.startup(0);
        const char* next[] = {first.c_str(), recording_.c_str()};
        ASSERT_EQ(player.nextRecordings(next, 2, c.ahead), 1);
        watch.WaitForReadingClosed();
        const PlayPort port = player.getPort(1);
        ASSERT_NE(player.openPictures(port, recording_.c_str(), 0, c.open), 0);
        EXPECT_EQ(watch.Opens(), c.opens);
        if ((c.open & kColour) != 0) {
            ASSERT_NE(player.capture(port, buffer_.data()), 0);
            EXPECT_TRUE(std::equal(plain.bgra.begin(), plain.bgra.end(), buffer_.begin()));
        }
        if ((c.open & kGrey) != 0) {
            ASSERT_NE(player.captureGrey(port, buffer_.data()), 0);
            EXPECT_TRUE(std::equal(plain.grey.begin(), plain.grey.end(), buffer_.begin()));
        }
        player.freePort(port);
        player.shutdown();
    }
}

std::vector<pid_t> Readers() {
    std::vector<pid_t> readers;
    for (const std::string& task : fixtures::ListFolder("/proc/self/task")) {
        if (fixtures::ReadFile("/proc/self/task/" + task + "/comm") == "read-ahead\n") {
            readers.push_back(static_cast<pid_t>(std::stoi(task)));
        }
    }
    return readers;
}

int NiceOf(pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// The threads that read ahead give way to the ones that wait on each other
// for every recording (the scan's and the window's): they run as batch work,
// at the priority of the thread that started them, however many recordings
// they read. A scan run as idle work keeps its readers idle too. The thread
// that opens keeps its name, its policy and its priority, whether its opens
// take a picture read ahead or decode one themselves.
TEST_F(RecplayTest, ReadingAheadGivesWayToTheScanAndTheWindow) {
    const PlayerLibrary& player = Player();
    std::vector<std::string> paths = {SmallRecording()};
    for (int i = 1; i < 6; ++i) {
        paths.push_back(folder_ / ("next" + std::to_string(i) + ".mp4"));
        fixtures::MustWriteRecording(paths.back(), fixtures::RecordingPlan());
    }
    // Idle work may wait indefinitely behind everything else on a busy
    // machine, past any open's time limit: its opens are not judged.
    const struct {
        int policy;
        int nice;
        int readersPolicy;
    } cases[] = {
        {SCHED_OTHER, 0, SCHED_BATCH},
        {SCHED_OTHER, 17, SCHED_BATCH},
        {SCHED_IDLE, 0, SCHED_IDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("the scan's thread at policy " + std::to_string(c.policy) + ", nice " +
                     std::to_string(c.nice));
        std::thread scan([&] {
            const sched_param none{};
            ASSERT_EQ(::sched_setscheduler(0, c.policy, &none), 0);
            ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, c.nice), 0);
            char name[16] = {};
            ASSERT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof name), 0);
            std::vector<std::unique_ptr<fixtures::FileWatch>> watches;
            std::vector<const char*> next;
            for (const std::string& path : paths) {
                watches.push_back(std::make_unique<fixtures::FileWatch>(path));
                next.push_back(path.c_str());
            }
            player.startup(0);
            ASSERT_EQ(player.nextRecordings(next.data(), static_cast<int>(next.size()),
                                            playerapi::kColourPicture),
                      1);
            // Every one after the first read ahead, most threads reading
            // several of them.
            for (std::size_t i = 1; i < watches.size(); ++i) watches[i]->WaitForReadingClosed();
            for (const std::string& path : paths) {
                const PlayPort port = player.getPort(1);
                const int opened = player.openFile(port, path.c_str());
                if (c.policy != SCHED_IDLE) {
                    EXPECT_NE(opened, 0) << path;
                }
                player.freePort(port);
            }
            const std::vector<pid_t> readers = Readers();
            EXPECT_FALSE(readers.empty());
            for (const pid_t reader : readers) {
                EXPECT_EQ(::sched_getscheduler(reader), c.readersPolicy);
                EXPECT_EQ(NiceOf(reader), c.nice);
            }
            char after[16] = {};
            ASSERT_EQ(::pthread_getname_np(::pthread_self(), after, sizeof after), 0);
            EXPECT_STREQ(after, name);
            EXPECT_EQ(::sched_getscheduler(0), c.policy);
            EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), c.nice);
            player.shutdown();
            EXPECT_TRUE(Readers().empty());
        });
        scan.join();
    }
}

// A look on past an open's first picture gives the picture an open of the
// later one would, in the forms the open kept; one that fails leaves no
// picture on the port (the first is not the later one). A recording look
// on another recording, or in other forms, gives that one's picture.
TEST_F(RecplayTest, ALookOnGivesTheLaterPictureOrNone) {
    fixtures::RecordingPlan plan;
    plan.frames = 100;
    plan.gop = 25;
    plan.blackFrames = 30;
    const std::string later = folder_ / "later.mp4";
    fixtures::MustWriteRecording(later, plan);
    const int both = playerapi::kColourPicture | playerapi::kGreyPicture;
    const auto direct = [](const std::string& path, int ms) {
        player::Limits limits;
        limits.later = std::chrono::milliseconds(ms);
        limits.forms.grey = true;
        player::Frame frame;
        EXPECT_EQ(player::DecodeFirstFrame(path, limits, &frame), playerapi::FrameStatus::Ok);
        return frame;
    };
    const player::Frame first = direct(later, 0);
    const player::Frame atTwo = direct(later, 2000);
    ASSERT_NE(first.bgra, atTwo.bgra);
    const PlayerLibrary& player = Player();
    std::vector<std::uint8_t> colours(kFrameBufferSize);
    std::vector<std::uint8_t> levels(kFrameBufferSize);
    const auto holds = [&](const player::Frame& frame) {
        return std::equal(frame.bgra.begin(), frame.bgra.end(), colours.begin()) &&
               std::equal(frame.grey.begin(), frame.grey.end(), levels.begin());
    };
    player.startup(0);
    PlayPort port = player.getPort(1);
    ASSERT_NE(player.openPictures(port, later.c_str(), 0, both), 0);
    ASSERT_NE(player.lookOn(port, 2000), 0);
    ASSERT_NE(player.capture(port, colours.data()), 0);
    ASSERT_NE(player.captureGrey(port, levels.data()), 0);
    EXPECT_TRUE(holds(atTwo));
    player.freePort(port);

    port = player.getPort(1);
    ASSERT_NE(player.openPictures(port, later.c_str(), 0, both), 0);
    ASSERT_EQ(player.stopOpens(), 1);
    EXPECT_EQ(player.lookOn(port, 2000), 0);
    EXPECT_EQ(player.openFailure(port), static_cast<int>(playerapi::FrameStatus::TimedOut));
    EXPECT_EQ(player.capture(port, colours.data()), 0);
    EXPECT_EQ(player.captureGrey(port, levels.data()), 0);
    player.freePort(port);
    player.shutdown();

    player.startup(0);
    const player::Frame otherAtTwo = direct(recording_, 2000);
    const struct {
        const char* what;
        std::string path;
        bool colours, grey;
        const player::Frame* expected;
    } looks[] = {
        {"the same recording", later, true, false, &atTwo},
        {"another recording", recording_, true, false, &otherAtTwo},
        {"other forms", later, false, true, &atTwo},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.what);
        RecordingLook look;
        GrabRequest request;
        request.path = later.c_str();
        request.colours = colours.data();
        BitmapInfoHeader format{};
        ASSERT_EQ(look.Open(request, &format), playerapi::FrameStatus::Ok);
        request.path = l.path.c_str();
        request.laterMs = 2000;
        request.colours = l.colours ? colours.data() : nullptr;
        request.greyLevels = l.grey ? levels.data() : nullptr;
        ASSERT_EQ(look.Later(request, &format), playerapi::FrameStatus::Ok);
        if (l.colours) {
            EXPECT_TRUE(
                std::equal(l.expected->bgra.begin(), l.expected->bgra.end(), colours.begin()));
        }
        if (l.grey) {
            EXPECT_TRUE(
                std::equal(l.expected->grey.begin(), l.expected->grey.end(), levels.begin()));
        }
    }
    player.shutdown();
}

// A stop (the command line's answer to Ctrl-C, made in its signal handler)
// gives up every open from then on, whatever it asks for: no picture is
// decoded once a scan is stopped. The next scan opens as ever.
TEST_F(RecplayTest, AStopBeginsNoOpenUntilTheNextScan) {
    const PlayerLibrary& player = Player();
    const struct {
        const char* what;
        std::function<int(PlayPort)> open;
    } opens[] = {
        {"the first picture",
         [&](PlayPort port) { return player.openFile(port, recording_.c_str()); }},
        {"a later picture",
         [&](PlayPort port) { return player.openLater(port, recording_.c_str(), 500); }},
        {"its grey levels",
         [&](PlayPort port) {
             return player.openPictures(port, recording_.c_str(), 0, playerapi::kGreyPicture);
         }},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.what);
        player.startup(0);
        PlayPort port = player.getPort(1);
        ASSERT_EQ(player.stopOpens(), 1);
        EXPECT_EQ(o.open(port), 0);
        EXPECT_EQ(player.openFailure(port), static_cast<int>(playerapi::FrameStatus::TimedOut));
        player.freePort(port);
        player.shutdown();

        player.startup(0);
        port = player.getPort(1);
        EXPECT_NE(o.open(port), 0);
        player.freePort(port);
        player.shutdown();
    }
}

}  // namespace
}  // namespace capture
