// platform::Window for a Qt widget: a dialog or one of its controls.
//
// The owner thread is the widget's thread (the GUI thread). Sends and boxes
// from other threads are queued to it as blocking calls, which it serves
// whenever it dispatches events, also inside nested modal loops. The widget
// must outlive every thread that may still send to it.
#pragma once

#include <functional>

#include "platform/Window.h"

class QObject;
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

    LResult HandleMessage(Message message, WParam wParam, LParam lParam) override;
    bool IsOwnerThread() const override;
    LResult SendFromOtherThread(Message message, WParam wParam, LParam lParam) override;
    bool Post(Message message, WParam wParam, LParam lParam) override;
    int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    int MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                  unsigned type) override;
    Rect ScreenRect() const override;
    void ShowFrame(const FrameView& frame) override;

    QWidget* widget() const { return widget_; }
    // Replaces how this window answers message boxes (a dialog that is
    // ending answers them itself).
    void SetBoxHandler(std::function<int(const std::string&, const std::string&, unsigned)> box) {
        box_ = std::move(box);
    }

private:
    void RunOnOwner(const std::function<void()>& task) const;

    QWidget* widget_;
    Handler handler_;
    std::function<int(const std::string&, const std::string&, unsigned)> box_;
};

}  // namespace platform
