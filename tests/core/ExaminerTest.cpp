#include "core/Examiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/PlayerLibrary.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/RuleRegistry.h"

namespace core {
namespace {

using capture::PlayPort;

// A scripted player: the recording shows a scene from `sceneFromMs` on
// (black before it), and every open and look on is written down with the
// point it asked for.
struct Script {
    int sceneFromMs = 0;
    std::vector<std::string> calls;
    int at = 0;  // the point of the picture open on the port
    int frees = 0;
};
Script script;

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;

int Startup(int) { return 1; }
int Shutdown() { return 1; }
int NotifyWindow(platform::WindowHandle, platform::Message) { return 1; }
PlayPort GetPort(int) { return 5; }
int FreePort(PlayPort) {
    ++script.frees;
    return 1;
}
int OpenAt(int ms) {
    script.calls.push_back("open " + std::to_string(ms));
    script.at = ms;
    return 1;
}
int OpenFile(PlayPort, const char*) { return OpenAt(0); }
int OpenLater(PlayPort, const char*, int ms) { return OpenAt(ms); }
int OpenPictures(PlayPort, const char*, int ms, int) { return OpenAt(ms); }
int LookOn(PlayPort, int ms) {
    script.calls.push_back("on " + std::to_string(ms));
    script.at = ms;
    return 1;
}
int Play(PlayPort) { return 1; }
int Step(PlayPort) { return 1; }
int HandBack(platform::WParam) { return 1; }
int PictureSize(PlayPort, std::int32_t* width, std::int32_t* height) {
    *width = kWidth;
    *height = kHeight;
    return 1;
}
// A scene with light and dark all over it, or black.
std::uint8_t Level(int x, int y) {
    if (script.at < script.sceneFromMs) return 0;
    return static_cast<std::uint8_t>((x * 37 + y * 91 + (x * y) % 53) % 256);
}
int Capture(PlayPort, std::uint8_t* buffer) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) std::memset(buffer + (y * kWidth + x) * 4, Level(x, y), 4);
    }
    return 1;
}
int CaptureGrey(PlayPort, std::uint8_t* buffer) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) buffer[y * kWidth + x] = Level(x, y);
    }
    return 1;
}
int DisplayWindow(PlayPort, platform::WindowHandle, const platform::Rect*, int) { return 1; }

capture::PlayerLibrary Scripted(bool looksOn) {
    capture::PlayerLibrary player;
    player.startup = &Startup;
    player.shutdown = &Shutdown;
    player.notifyWindow = &NotifyWindow;
    player.getPort = &GetPort;
    player.freePort = &FreePort;
    player.openFile = &OpenFile;
    player.play = &Play;
    player.step = &Step;
    player.handBack = &HandBack;
    player.pictureSize = &PictureSize;
    player.capture = &Capture;
    player.displayWindow = &DisplayWindow;
    player.openLater = &OpenLater;
    player.openPictures = &OpenPictures;
    player.captureGrey = &CaptureGrey;
    if (looksOn) player.lookOn = &LookOn;
    return player;
}

class ExaminerTest : public ::testing::Test {
protected:
    void TearDown() override { capture::InstallPlayer(capture::PlayerLibrary()); }
};

// A flat first picture is looked past at each point in turn, on the open
// reading, until a picture can match, and no further; a library that
// cannot look on gives the same pictures by opens of their own.
TEST_F(ExaminerTest, AFlatPictureIsLookedPastPointByPointOnItsOpenReading) {
    const struct {
        int sceneFromMs;
        std::vector<std::string> looksOn;
        std::vector<std::string> opens;
        bool matchable;
    } cases[] = {
        {0, {"open 0"}, {"open 0"}, true},
        {1000, {"open 0", "on 2000"}, {"open 0", "open 2000"}, true},
        {3000, {"open 0", "on 2000", "on 5000"}, {"open 0", "open 2000", "open 5000"}, true},
        {7000,
         {"open 0", "on 2000", "on 5000", "on 10000"},
         {"open 0", "open 2000", "open 5000", "open 10000"},
         true},
        {60000,
         {"open 0", "on 2000", "on 5000", "on 10000"},
         {"open 0", "open 2000", "open 5000", "open 10000"},
         false},
    };
    for (const bool looksOn : {true, false}) {
        capture::InstallPlayer(Scripted(looksOn));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.sceneFromMs) + (looksOn ? " on" : " by opens"));
            script = Script();
            script.sceneFromMs = c.sceneFromMs;
            OwnGrab examiner(
                *RuleNamed("census"),
                std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capture::kFrameBufferSize]));
            EntryOutcome outcome;
            outcome.name = "a.mp4";
            outcome.fullPath = "/nowhere/a.mp4";
            Fingerprint fingerprint;
            examiner.Examine(&outcome, &fingerprint);
            EXPECT_EQ(outcome.grab, playerapi::FrameStatus::Ok);
            EXPECT_EQ(script.calls, looksOn ? c.looksOn : c.opens);
            EXPECT_EQ(fingerprint.CanMatch(), c.matchable);
            EXPECT_EQ(fingerprint.OfLaterPicture(), c.sceneFromMs > 0 && c.matchable);
            // The recording is not held open past its examination.
            EXPECT_EQ(script.frees, std::count_if(script.calls.begin(), script.calls.end(),
                                                  [](const std::string& call) {
                                                      return call.rfind("open ", 0) == 0;
                                                  }));
        }
    }
}

}  // namespace
}  // namespace core
