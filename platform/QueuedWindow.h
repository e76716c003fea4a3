// A window without a toolkit: its owner thread is the thread that made it,
// and that thread serves messages from other threads whenever it calls
// Pump() or PumpUntil(). Used where no real window exists (tests, tools).
//
// Subclasses provide HandleMessage and, where they need them, the message box
// and frame display. The object must outlive every thread that sends to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Window.h"

namespace platform {

class QueuedWindow : public Window {
public:
    QueuedWindow();
    ~QueuedWindow() override;

    bool IsOwnerThread() const override;
    LResult SendFromOtherThread(Message message, WParam wParam, LParam lParam) override;
    bool Post(Message message, WParam wParam, LParam lParam) override;
    int MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                  unsigned type) override;
    Rect ScreenRect() const override { return rect_; }
    void ShowFrame(const FrameView&) override {}
    int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }

    // Owner thread: runs every queued task, then returns how many ran.
    int Pump();
    // Owner thread: serves the queue until `done` holds or `timeout` passes;
    // returns whether `done` held.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Owner thread: serves the queue until `done` holds, however long that
    // takes, waking for nothing but a task or Wake, which whoever makes
    // `done` hold calls after: a scan that waits for days wakes nobody.
    void ServeUntil(const std::function<bool()>& done);
    // Any thread: the owner's ServeUntil looks at its `done` again.
    void Wake();

private:
    void Enqueue(std::function<void()> task);
    // Runs `task` on the owner thread and waits for it.
    void RunBlocking(const std::function<void()>& task);

    std::thread::id owner_;
    Rect rect_{0, 0, 320, 200};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool woken_ = false;
};

}  // namespace platform
