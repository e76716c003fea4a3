/*
 * Tests the frame grab against a scripted player library installed in place of the real one. Each
 * fake records its ordinal in call order and answers as the shared Script says, and the grab's
 * pause is replaced by a WaitSlice that counts instead of sleeping. SetUp resets the shared script
 * and record and installs the fakes; tests that loop over cases call SetUp again so each case
 * starts fresh. The tests check the order of library calls, how many retries and waits a grab
 * spends before it succeeds or times out, which status a failed open maps to, how notifications
 * are dispatched, and how a grabbed frame becomes an image.
 */
#include "capture/FrameGrabber.h"

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include <map>
#include <vector>

#include "capture/PlayerLibrary.h"

namespace capture {
namespace {

// A scripted player: what each call answers is set by the test, every call
// is counted, and the grabber's sleeps are counted instead of slept.
struct Script {
    // Whether FakeOpen reports success; false sends the grab down its open-failure path.
    bool opens = true;
    int failure = 0;         // what ordinal 17 says after a failed open
    int sizeAfterCalls = 0;  // picture size known from this call on; -1: never
    // How many FakeCapture calls are refused before one fills the buffer; with 2, the third call
    // is the first accepted.
    int acceptAfterCalls = 0;
    enum class Notify { DuringCapture, AfterSlice, Never } notify = Notify::DuringCapture;
    int notifySlice = 0;  // for AfterSlice: slice of the final wait after which it arrives
    std::int32_t width = 4;
    std::int32_t height = 2;
};

// Everything the fakes and WaitSlice observe during one grab; SetUp puts it back to its defaults.
struct Record {
    std::map<int, int> calls;  // ordinal -> count
    std::vector<int> order;
    int sleeps = 0;
    // Counts only the slices after a capture was accepted, so it measures the final wait alone.
    int finalSlices = 0;
    int sizeCalls = 0;
    int captureCalls = 0;
    bool accepted = false;
    std::vector<PlayPort> freed;
    std::vector<platform::WParam> handedBack;
};

// Globals because the fakes are plain function pointers with no context argument to carry state.
Script script;
Record record;

void Note(int number) {
    ++record.calls[number];
    record.order.push_back(number);
}

// The comma operator records the call first, then yields the fake's answer.
int FakeStartup(int) { return Note(ordinal::kStartup), 1; }
int FakeShutdown() { return Note(ordinal::kShutdown), 1; }
int FakeNotifyWindow(platform::WindowHandle, platform::Message) {
    return Note(ordinal::kNotifyWindow), 1;
}
// Tests expect 77 in record.freed, showing the grab frees exactly the port it was given.
PlayPort FakeGetPort(int) { return Note(ordinal::kGetPort), 77; }
int FakeFreePort(PlayPort port) {
    Note(ordinal::kFreePort);
    record.freed.push_back(port);
    return 1;
}
int FakeOpen(PlayPort, const char*) { return Note(ordinal::kOpenFile), script.opens ? 1 : 0; }
int FakePlay(PlayPort) { return Note(ordinal::kPlay), 0; }
int FakeStep(PlayPort) { return Note(ordinal::kStep), 1; }
int FakeHandBack(platform::WParam value) {
    Note(ordinal::kHandBack);
    record.handedBack.push_back(value);
    return 1;
}
int FakePictureSize(PlayPort, std::int32_t* width, std::int32_t* height) {
    Note(ordinal::kPictureSize);
    // The index is taken before the increment, so with sizeAfterCalls 3, calls 0 to 2 fail and the
    // fourth call reports the size.
    const int call = record.sizeCalls++;
    if (script.sizeAfterCalls < 0 || call < script.sizeAfterCalls) return 0;
    *width = script.width;
    *height = script.height;
    return 1;
}
int FakeCapture(PlayPort, std::uint8_t* buffer) {
    Note(ordinal::kCapture);
    if (record.captureCalls++ < script.acceptAfterCalls) return 0;
    // Fills width*height*4 bytes with their own index, wrapping above 255; for 4x2 these are the
    // bytes 0 to 31 that the FrameToImage test reads back.
    for (int i = 0; i < script.width * script.height * 4; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i);
    }
    record.accepted = true;
    if (script.notify == Script::Notify::DuringCapture) {
        // Notifying from inside the capture sets the done flag before the final wait starts, so
        // that wait costs no slice.
        OnPlayerNotify(0, PLAYER_NOTIFY_CAPTURE_DONE);
    }
    return 1;
}
int FakeOpenFailure(PlayPort) { return Note(ordinal::kOpenFailureOf), script.failure; }
int FakeDisplay(PlayPort, platform::WindowHandle, const platform::Rect*, int) {
    return Note(ordinal::kDisplayWindow), 1;
}

}  // namespace

// The grab's pause, linked in place of the real one: slices are counted, not
// slept, and a notification can be made to arrive after a given slice.
void WaitSlice() {
    // Every pause counts here, including those between size and capture retries.
    ++record.sleeps;
    // Pauses before any accepted capture belong to the retry loops, not to the final wait.
    if (!record.accepted) return;
    ++record.finalSlices;
    // With notifySlice n, the notification arrives after the nth slice of the final wait.
    if (script.notify == Script::Notify::AfterSlice && record.finalSlices == script.notifySlice) {
        OnPlayerNotify(0, PLAYER_NOTIFY_CAPTURE_DONE);
    }
}

namespace {

class FrameGrabberTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = Script();
        record = Record();
        PlayerLibrary fake;
        fake.startup = &FakeStartup;
        fake.shutdown = &FakeShutdown;
        fake.notifyWindow = &FakeNotifyWindow;
        fake.getPort = &FakeGetPort;
        fake.freePort = &FakeFreePort;
        fake.openFile = &FakeOpen;
        fake.play = &FakePlay;
        fake.step = &FakeStep;
        fake.handBack = &FakeHandBack;
        fake.pictureSize = &FakePictureSize;
        fake.capture = &FakeCapture;
        fake.displayWindow = &FakeDisplay;
        // Completeness is asserted before openFailure is set, so the library counts as complete
        // without it; the unopenable-recording test relies on this when it removes it.
        ASSERT_TRUE(fake.IsComplete());
        fake.openFailure = &FakeOpenFailure;
        InstallPlayer(fake);
        // Clearing the flag and the format keeps an earlier test's notification or picture size
        // out of this one.
        CaptureDoneFlag = 0;
        CaptureFormat = BitmapInfoHeader();
    }
    // An empty library keeps the fakes from being reached after the fixture ends.
    void TearDown() override { InstallPlayer(PlayerLibrary()); }

    bool Grab() {
        return GrabFrame(buffer_.data(), nullptr, "/rec/file.mp4") == playerapi::FrameStatus::Ok;
    }

    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kFrameBufferSize);
};

TEST_F(FrameGrabberTest, NotificationDuringCaptureSucceedsWithoutSleeping) {
    EXPECT_TRUE(Grab());
    EXPECT_EQ(record.sleeps, 0);
    // Every step succeeds at its first try, so the calls follow one another with no retries and no
    // sleeps.
    EXPECT_EQ(record.order,
              (std::vector<int>{ordinal::kGetPort, ordinal::kOpenFile, ordinal::kDisplayWindow,
                                ordinal::kPlay, ordinal::kPictureSize, ordinal::kStep,
                                ordinal::kCapture, ordinal::kFreePort}));
    // 32 bits per pixel, with the 4x2 size FakePictureSize reports.
    EXPECT_EQ(CaptureFormat.biBitCount, 32);
    EXPECT_EQ(CaptureFormat.biWidth, 4);
    EXPECT_EQ(CaptureFormat.biHeight, 2);
}

TEST_F(FrameGrabberTest, FinalWaitBoundary) {
    const struct {
        int slice;
        bool succeeds;
    } cases[] = {{1, true}, {199, true}, {200, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        SetUp();
        script.notify = Script::Notify::AfterSlice;
        script.notifySlice = c.slice;
        EXPECT_EQ(Grab(), c.succeeds);
        // On a timeout the grab has spent every slice of the final wait.
        EXPECT_EQ(record.finalSlices, c.succeeds ? c.slice : kWaitRetries);
        // The port is freed exactly once, whether the grab succeeds or times out.
        EXPECT_EQ(record.freed, std::vector<PlayPort>{77});
    }
}

TEST_F(FrameGrabberTest, NoNotificationTimesOutAfterTwoHundredSlices) {
    script.notify = Script::Notify::Never;
    EXPECT_FALSE(Grab());
    EXPECT_EQ(record.sleeps, kWaitRetries);
    EXPECT_EQ(record.freed, std::vector<PlayPort>{77});
}

// A recording that does not open costs no sleep, and the grab says why, as
// the library tells it; a library that cannot tell says only that it failed.
TEST_F(FrameGrabberTest, UnopenableRecordingSaysWhyAndCostsNoSleep) {
    const struct {
        int failure;  // as the library's number
        playerapi::FrameStatus status;
    } cases[] = {
        {1, playerapi::FrameStatus::NotAFile},
        {2, playerapi::FrameStatus::CannotOpen},
        {3, playerapi::FrameStatus::NotARecording},
        {4, playerapi::FrameStatus::NoPicture},
        {5, playerapi::FrameStatus::TimedOut},
        {0, playerapi::FrameStatus::CannotOpen},   // a failure that calls itself none
        {99, playerapi::FrameStatus::CannotOpen},  // a number this side does not know
        {-1, playerapi::FrameStatus::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        SetUp();
        script.opens = false;
        script.failure = c.failure;
        EXPECT_EQ(GrabFrame(buffer_.data(), nullptr, "/rec/file.mp4"), c.status);
        // A failed open asks for the reason and frees the port, without displaying, playing or
        // sleeping.
        EXPECT_EQ(record.order, (std::vector<int>{ordinal::kGetPort, ordinal::kOpenFile,
                                                  ordinal::kOpenFailureOf, ordinal::kFreePort}));
        EXPECT_EQ(record.sleeps, 0);
        SetUp();
        script.opens = false;
        script.failure = c.failure;
        // OpenRecording maps each failure to the same status as GrabFrame.
        EXPECT_EQ(OpenRecording("/rec/file.mp4"), c.status);
        EXPECT_EQ(record.order, (std::vector<int>{ordinal::kGetPort, ordinal::kOpenFile,
                                                  ordinal::kOpenFailureOf, ordinal::kFreePort}));
    }
    SetUp();
    // A copy of the installed fakes with only the failure-reason call removed.
    PlayerLibrary withoutExtension = Player();
    withoutExtension.openFailure = nullptr;
    InstallPlayer(withoutExtension);
    script.opens = false;
    script.failure = 1;  // not a file
    EXPECT_EQ(GrabFrame(buffer_.data(), nullptr, "/rec/file.mp4"),
              playerapi::FrameStatus::CannotOpen);
    // Without that call the reason is never asked, so every failure reads CannotOpen.
    EXPECT_EQ(record.order,
              (std::vector<int>{ordinal::kGetPort, ordinal::kOpenFile, ordinal::kFreePort}));
}

TEST_F(FrameGrabberTest, AGrabWithoutThePictureInTimeTimesOut) {
    script.notify = Script::Notify::Never;
    EXPECT_EQ(GrabFrame(buffer_.data(), nullptr, "/rec/file.mp4"),
              playerapi::FrameStatus::TimedOut);
}

TEST_F(FrameGrabberTest, RetriesAreBoundedAndCounted) {
    script.sizeAfterCalls = 3;
    script.acceptAfterCalls = 2;
    EXPECT_TRUE(Grab());
    // Three refused sizes plus the one that answers make 4 calls; two refused captures plus the
    // accepted one make 3; one sleep after each failed attempt gives 3 + 2 = 5, and the final wait
    // adds none because the notification arrives during capture.
    EXPECT_EQ(record.calls[ordinal::kPictureSize], 4);
    EXPECT_EQ(record.calls[ordinal::kCapture], 3);
    EXPECT_EQ(record.sleeps, 5);

    SetUp();
    script.acceptAfterCalls = 1000;  // never accepted: 201 calls, then the final wait
    script.notify = Script::Notify::Never;
    EXPECT_FALSE(Grab());
    EXPECT_EQ(record.calls[ordinal::kCapture], kWaitRetries + 1);
    // kWaitRetries sleeps between the refused captures plus kWaitRetries in the final wait.
    EXPECT_EQ(record.sleeps, 2 * kWaitRetries);
    EXPECT_EQ(record.freed.size(), 1u);
}

TEST_F(FrameGrabberTest, PictureSizeNeverReportedFailsTheGrab) {
    // An earlier recording's size must not be taken for this one's.
    CaptureFormat.biWidth = 352;
    CaptureFormat.biHeight = 288;
    // -1 makes FakePictureSize fail on every call.
    script.sizeAfterCalls = -1;
    EXPECT_FALSE(Grab());
    // The first attempt plus kWaitRetries retries.
    EXPECT_EQ(record.calls[ordinal::kPictureSize], kWaitRetries + 1);
    EXPECT_EQ(record.freed, std::vector<PlayPort>{77});
}

TEST_F(FrameGrabberTest, NotificationCodes) {
    // Unknown codes still return 1 but neither set the flag nor hand anything back.
    EXPECT_EQ(OnPlayerNotify(5, 0), 1);
    EXPECT_EQ(OnPlayerNotify(5, 3), 1);
    EXPECT_EQ(OnPlayerNotify(5, -1), 1);
    EXPECT_EQ(CaptureDoneFlag.load(), 0);
    EXPECT_TRUE(record.handedBack.empty());

    // HAND_BACK passes its first argument to handBack unchanged.
    EXPECT_EQ(OnPlayerNotify(1234, PLAYER_NOTIFY_HAND_BACK), 1);
    EXPECT_EQ(record.handedBack, std::vector<platform::WParam>{1234});
    EXPECT_EQ(CaptureDoneFlag.load(), 0);

    // A capture-done with no grab waiting stays until the next grab clears it.
    EXPECT_EQ(OnPlayerNotify(0, PLAYER_NOTIFY_CAPTURE_DONE), 1);
    EXPECT_EQ(CaptureDoneFlag.load(), 1);
    script.notify = Script::Notify::Never;
    // With no notification of its own the grab fails, so the leftover flag was not taken for this
    // grab's.
    EXPECT_FALSE(Grab());
}

TEST_F(FrameGrabberTest, StartupAndShutdownCallTheirOrdinals) {
    CaptureStartup(nullptr);
    CaptureShutdown();
    EXPECT_EQ(record.order,
              (std::vector<int>{ordinal::kStartup, ordinal::kNotifyWindow, ordinal::kShutdown}));
}

TEST_F(FrameGrabberTest, FrameToImageCopiesTheFrameBottomUp) {
    ASSERT_TRUE(Grab());
    OwnedImage image(FrameToImage(buffer_.data()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 2);
    // Four bytes per pixel, one byte per channel.
    EXPECT_EQ(image->nChannels, 4);
    EXPECT_EQ(image->depth, IPL_DEPTH_8U);
    EXPECT_EQ(image->origin, IPL_ORIGIN_BL);
    // 4 pixels of 4 bytes each, with no padding at the row's end.
    EXPECT_EQ(image->widthStep, 16);
    // 4 x 2 pixels x 4 bytes = 32 bytes, compared one by one with FakeCapture's pattern.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(image->imageData[i]), i);
    }
}

TEST_F(FrameGrabberTest, FrameToImageRefusesSizesThatDoNotFit) {
    const struct {
        std::int32_t width;
        std::int32_t height;
        bool image;
    } cases[] = {
        {0, 0, false},      {0, 10, false},
        {10, 0, false},     {-4, 2, false},
        {512, 512, true},   {513, 512, false},
        {704, 576, false},  {1, 262144, true},
        {1, 262145, false}, {0x7fffffff, 0x7fffffff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The format is set directly and no grab runs, so only the size decides the outcome.
        CaptureFormat.biBitCount = 32;
        CaptureFormat.biWidth = c.width;
        CaptureFormat.biHeight = c.height;
        OwnedImage image(FrameToImage(buffer_.data()));
        EXPECT_EQ(image != nullptr, c.image);
    }
}

}  // namespace
}  // namespace capture
