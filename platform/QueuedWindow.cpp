/*
 * Lets other threads hand work to the thread that built the window: each send or post becomes a
 * closure in a mutex-guarded queue, and the owner runs them in order whenever it pumps. Send and
 * message-box calls block on a Completion until the owner has run theirs; Post returns at once.
 */
#include "platform/QueuedWindow.h"

#include "platform/Completion.h"

namespace platform {

QueuedWindow::QueuedWindow() : owner_(std::this_thread::get_id()) {}

QueuedWindow::~QueuedWindow() = default;

bool QueuedWindow::IsOwnerThread() const { return std::this_thread::get_id() == owner_; }

void QueuedWindow::Enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    changed_.notify_all();
}

// The captured references outlive the task because this call waits for it; on the owner thread the
// wait would never end, since only the owner runs the queue.
void QueuedWindow::RunBlocking(const std::function<void()>& task) {
    Completion ran;
    Enqueue([&] {
        task();
        ran.Signal();
    });
    ran.Wait();
}

LResult QueuedWindow::SendFromOtherThread(Message message, WParam wParam, LParam lParam) {
    LResult result = 0;
    RunBlocking([&] { result = HandleMessage(message, wParam, lParam); });
    return result;
}

bool QueuedWindow::Post(Message message, WParam wParam, LParam lParam) {
    Enqueue([this, message, wParam, lParam] { HandleMessage(message, wParam, lParam); });
    return true;
}

int QueuedWindow::MessageBoxFromOtherThread(const std::string& text, const std::string& caption,
                                            unsigned type) {
    int answer = 0;
    RunBlocking([&] { answer = ShowMessageBox(text, caption, type); });
    return answer;
}

int QueuedWindow::Pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Each task runs outside the lock, so it may queue more; those run in this same call,
            // since the loop goes on until the queue is empty.
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++ran;
    }
}

bool QueuedWindow::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // `done` may turn true on another thread without anything queued, so
        // the wait is sliced rather than tied to the queue alone.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
    }
}

void QueuedWindow::ServeUntil(const std::function<bool()>& done) {
    for (;;) {
        Pump();
        if (done()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        // Wake sets woken_ under the same mutex, so a Wake that comes after done() was checked but
        // before this wait still ends it.
        changed_.wait(lock, [&] { return !queue_.empty() || woken_; });
        woken_ = false;
    }
}

void QueuedWindow::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

}  // namespace platform
