// platform::Window for a Qt widget: a dialog or one of its controls.
//
// The owner thread is the widget's thread (the GUI thread). Sends and boxes
// from other threads are queued to it as blocking calls, which it serves
// whenever it dispatches events, also inside nested modal loops. The widget
// must outlive every thread that may still send to it.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Window.h"

class QObject;
class QTimer;
class QWidget;

namespace platform {

// Runs `task` on the thread of `object` and waits until it has run; at once
// when called on that thread. The object must outlive the call.
void InvokeAndWait(QObject* object, const std::function<void()>& task);

class QtWindow : public Window {
public:
    using Handler = std::function<LResult(Message, WParam, LParam)>;

    // `widget` must remain live while this window is in use.
    QtWindow(QWidget* widget, Handler handler);
    ~QtWindow() override;
    QtWindow(const QtWindow&) = delete;
    QtWindow& operator=(const QtWindow&) = delete;

    LResult HandleMessage(Message message, WParam wParam, LParam lParam) override;
    bool IsOwnerThread() const override;
    LResult SendFromOtherThread(Message message, WParam wParam, LParam lParam) override;
    bool Post(Message message, WParam wParam, LParam lParam) override;
    int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    int MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                  unsigned type) override;
    Rect ScreenRect() const override;
    // Keeps the frame and draws the newest one at most once per screen
    // refresh: frames that come faster replace each other unseen.
    void ShowFrame(const FrameView& frame) override;
    // Forgets a frame not drawn yet, so that it cannot cover what the widget
    // shows next.
    void DropPendingFrame();

    QWidget* widget() const { return widget_; }
    // Replaces how this window answers message boxes (a dialog that is
    // ending answers them itself).
    void SetBoxHandler(std::function<int(const std::string&, const std::string&, unsigned)> box) {
        box_ = std::move(box);
    }

private:
    class Watcher;

    void RunOnOwner(const std::function<void()>& task) const;
    void DrawPendingFrame();
    Rect ComputeScreenRect() const;

    QWidget* widget_;
    Handler handler_;
    // Where the widget lies on the screen, kept up to date on the owner
    // thread, so other threads read it without a round trip to that thread.
    mutable std::mutex rectMutex_;
    Rect screenRect_;
    QPointer<QObject> watcher_;
    // The newest frame not drawn yet; kept without a copy when its sender
    // shares it.
    FrameView pendingFrame_;
    std::vector<std::uint8_t> pendingCopy_;
    QPointer<QTimer> drawTimer_;
    std::function<int(const std::string&, const std::string&, unsigned)> box_;
};

}  // namespace platform
