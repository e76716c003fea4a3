#include "platform/gui/QtWindow.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstring>

#include "platform/Completion.h"
#include "platform/gui/Prompts.h"

namespace platform {

namespace {

// Previews come as fast as recordings are examined, dozens a second; an
// eye follows no more than about twenty pictures a second, and every
// picture drawn takes the window thread from the scan's messages, which
// wait for it. So a picture is drawn at most every 50 ms.
constexpr int kRefreshMs = 50;

}  // namespace

// Follows moves and resizes of the widget and of its top-level window.
class QtWindow::Watcher : public QObject {
public:
    Watcher(QtWindow* window, QWidget* widget) : QObject(widget), window_(window) {
        widget->installEventFilter(this);
        if (widget->window() != widget) widget->window()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::ParentChange: {
                const Rect rect = window_->ComputeScreenRect();
                std::lock_guard<std::mutex> lock(window_->rectMutex_);
                window_->screenRect_ = rect;
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    QtWindow* window_;
};

QtWindow::QtWindow(QWidget* widget, Handler handler)
    : widget_(widget), handler_(std::move(handler)) {
    screenRect_ = ComputeScreenRect();
    watcher_ = new Watcher(this, widget_);
    drawTimer_ = new QTimer(widget_);
    drawTimer_->setSingleShot(true);
    drawTimer_->setInterval(kRefreshMs);
    QObject::connect(drawTimer_, &QTimer::timeout, widget_, [this] { DrawPendingFrame(); });
}

QtWindow::~QtWindow() {
    // The widget may outlive this window: nothing of ours may run after it.
    delete watcher_.data();
    delete drawTimer_.data();
}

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

Rect QtWindow::ComputeScreenRect() const {
    const QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
    return Rect{origin.x(), origin.y(), origin.x() + widget_->width(),
                origin.y() + widget_->height()};
}

Rect QtWindow::ScreenRect() const {
    if (IsOwnerThread()) return ComputeScreenRect();
    std::lock_guard<std::mutex> lock(rectMutex_);
    return screenRect_;
}

void QtWindow::ShowFrame(const FrameView& frame) {
    if (qobject_cast<QLabel*>(widget_) == nullptr || frame.pixels == nullptr || frame.width <= 0 ||
        frame.height <= 0) {
        return;
    }
    pendingFrame_ = frame;
    if (!frame.owner) {
        // Borrowed only for this call: kept as a copy.
        const auto bytes = static_cast<std::size_t>(frame.width) * frame.height * 4;
        pendingCopy_.assign(frame.pixels, frame.pixels + bytes);
        pendingFrame_.pixels = pendingCopy_.data();
    }
    // The first frame after a pause is drawn at once; the timer spaces the
    // next ones a refresh apart.
    if (!drawTimer_->isActive()) DrawPendingFrame();
}

void QtWindow::DrawPendingFrame() {
    auto* label = qobject_cast<QLabel*>(widget_);
    if (label == nullptr || pendingFrame_.pixels == nullptr) return;
    const FrameView frame = std::move(pendingFrame_);
    pendingFrame_ = FrameView();
    // Read where the frame lies, not copied; its rows run bottom up, so the
    // small picture is turned over at the end. A large frame is first
    // thinned out to twice the preview's size, which is cheap, and only then
    // smoothed down: as fine to the eye as smoothing the whole frame, at a
    // fraction of the cost.
    const QImage view(frame.pixels, frame.width, frame.height, frame.width * 4,
                      QImage::Format_RGB32);
    const QSize target = label->size();
    QImage small = view;
    if (view.width() > 2 * target.width() || view.height() > 2 * target.height()) {
        small = view.scaled(target * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    small = small.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(QPixmap::fromImage(small.mirrored(false, true)));
    drawTimer_->start();
}

void QtWindow::DropPendingFrame() {
    pendingFrame_ = FrameView();
    drawTimer_->stop();
}

}  // namespace platform
