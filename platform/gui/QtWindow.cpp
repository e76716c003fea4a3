#include "platform/gui/QtWindow.h"

#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <cstring>

#include "platform/Completion.h"
#include "platform/gui/Prompts.h"

namespace platform {

QtWindow::QtWindow(QWidget* widget, Handler handler)
    : widget_(widget), handler_(std::move(handler)) {}

LResult QtWindow::HandleMessage(Message message, WParam wParam, LParam lParam) {
    return handler_ ? handler_(message, wParam, lParam) : 0;
}

bool QtWindow::IsOwnerThread() const { return QThread::currentThread() == widget_->thread(); }

void InvokeAndWait(QObject* object, const std::function<void()>& task) {
    if (QThread::currentThread() == object->thread()) {
        task();
        return;
    }
    // The hand-over is our own rather than Qt's blocking connection, so that
    // the thread checker sees what orders the two sides.
    Completion ran;
    QMetaObject::invokeMethod(
        object,
        [&] {
            task();
            ran.Signal();
        },
        Qt::QueuedConnection);
    ran.Wait();
}

void QtWindow::RunOnOwner(const std::function<void()>& task) const { InvokeAndWait(widget_, task); }

LResult QtWindow::SendFromOtherThread(Message message, WParam wParam, LParam lParam) {
    LResult result = 0;
    RunOnOwner([&] { result = HandleMessage(message, wParam, lParam); });
    return result;
}

bool QtWindow::Post(Message message, WParam wParam, LParam lParam) {
    return QMetaObject::invokeMethod(
        widget_, [this, message, wParam, lParam] { HandleMessage(message, wParam, lParam); },
        Qt::QueuedConnection);
}

int QtWindow::ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) {
    if (box_) return box_(text, caption, type);
    return ShowMessageBoxOn(widget_->window(), text, caption, type);
}

int QtWindow::MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                        unsigned type) {
    int answer = 0;
    RunOnOwner([&] { answer = ShowMessageBox(text, caption, type); });
    return answer;
}

Rect QtWindow::ScreenRect() const {
    Rect rect;
    RunOnOwner([&] {
        const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
        rect = Rect{origin.x(), origin.y(), origin.x() + widget_->width(),
                    origin.y() + widget_->height()};
    });
    return rect;
}

void QtWindow::ShowFrame(const FrameView& frame) {
    auto* label = qobject_cast<QLabel*>(widget_);
    if (label == nullptr || frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) {
        return;
    }
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
    for (int y = 0; y < frame.height; ++y) {
        // Bottom row first in the frame, top row first in the image.
        std::memcpy(image.scanLine(frame.height - 1 - y), frame.pixels + y * rowBytes, rowBytes);
    }
    label->setPixmap(QPixmap::fromImage(
        image.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace platform
