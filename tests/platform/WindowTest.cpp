/*
 * Tests how window calls reach a window's owner thread. RecordingWindow stands in for a real
 * window: it notes which thread handled each message or box. A send made on the owner thread runs
 * at once. A send or message box made from a worker thread is queued and runs only when the owner
 * thread pumps, and the worker waits for the answer. Posted messages never run until a pump. Null
 * handles and the icon and name helpers are checked on their own.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/QueuedWindow.h"

namespace platform {
namespace {

// Each handled call notes the thread it ran on, so a test can prove the work ran on the pumping
// thread and not the sender's.
class RecordingWindow : public QueuedWindow {
public:
    LResult HandleMessage(Message message, WParam wParam, LParam lParam) override {
        handledOn.push_back(std::this_thread::get_id());
        // The sum shows every argument arrived: message 10, wParam 2, lParam 3 gives 15.
        return static_cast<LResult>(message + wParam) + lParam;
    }
    int ShowMessageBox(const std::string& text, const std::string& caption,
                       unsigned type) override {
        boxes.push_back(text + "|" + caption + "|" + std::to_string(type));
        boxThread = std::this_thread::get_id();
        // A nonzero answer lets the worker's loop tell it apart from the atomic's starting 0, and
        // it differs from the null-handle IDNO.
        return IDYES;
    }
    std::vector<std::thread::id> handledOn;
    std::vector<std::string> boxes;
    std::thread::id boxThread;
};

TEST(WindowTest, SendOnOwnerThreadRunsAtOnce) {
    RecordingWindow window;
    EXPECT_EQ(SendMessage(&window, 10, 2, 3), 15);
    ASSERT_EQ(window.handledOn.size(), 1u);
    EXPECT_EQ(window.handledOn[0], std::this_thread::get_id());
}

TEST(WindowTest, SendFromAnotherThreadRunsOnOwnerAndWaits) {
    RecordingWindow window;
    std::atomic<LResult> result{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = SendMessage(&window, 100, 1, 1);
        finished = true;
    });
    // The worker is blocked in SendMessage until this thread's pump handles its message, so
    // finished turns true only after that.
    EXPECT_TRUE(window.PumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 102);
    ASSERT_EQ(window.handledOn.size(), 1u);
    EXPECT_EQ(window.handledOn[0], std::this_thread::get_id());
}

TEST(WindowTest, MessageBoxFromAnotherThreadIsShownByOwner) {
    RecordingWindow window;
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = MessageBox(&window, "text", "caption", MB_YESNO); });
    EXPECT_TRUE(window.PumpUntil([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), IDYES);
    // The type reaches the box unchanged: MB_YESNO is 4.
    EXPECT_EQ(window.boxes, std::vector<std::string>{"text|caption|4"});
    EXPECT_EQ(window.boxThread, std::this_thread::get_id());
}

TEST(WindowTest, PostedMessagesWaitForThePump) {
    RecordingWindow window;
    std::thread worker([&] { PostMessage(&window, 1, 0, 0); });
    worker.join();
    EXPECT_TRUE(window.handledOn.empty());
    // The returned count is the number of queued messages handled, here the one posted.
    EXPECT_EQ(window.Pump(), 1);
    EXPECT_EQ(window.handledOn.size(), 1u);
}

TEST(WindowTest, NullHandlesDoNothing) {
    EXPECT_EQ(SendMessage(nullptr, 1, 2, 3), 0);
    EXPECT_FALSE(PostMessage(nullptr, 1, 2, 3));
    Rect rect{1, 2, 3, 4};
    EXPECT_FALSE(GetWindowRect(nullptr, &rect));
    // With no window, a box answers as declined: IDNO where yes/no was asked, IDOK for a plain OK.
    EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OK), IDOK);
}

TEST(WindowTest, BoxIcons) {
    const struct {
        unsigned type;
        unsigned icon;
    } cases[] = {
        {MB_OK, MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_ICONEXCLAMATION},
        {MB_YESNO, MB_ICONQUESTION},
        {MB_YESNO | MB_ICONEXCLAMATION, MB_ICONEXCLAMATION},
        {MB_OK | MB_ICONQUESTION, MB_ICONQUESTION},
    };
    // With no icon bits, yes/no boxes get the question icon and all others the exclamation; an
    // icon already given is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(EffectiveIcon(c.type), c.icon);
    }
}

TEST(WindowTest, ApplicationNameIsTheExecutableName) {
    EXPECT_EQ(ApplicationNameFromPath("/usr/local/bin/kestrelSort"), "kestrelSort");
    // A name is not cut at a dot: an installed copy named after its version
    // keeps its whole name in its boxes' captions.
    EXPECT_EQ(ApplicationNameFromPath("/opt/kestrelSort-1.1/kestrelSort-1.1"), "kestrelSort-1.1");
    EXPECT_EQ(ApplicationNameFromPath("kestrelSort"), "kestrelSort");
}

}  // namespace
}  // namespace platform
