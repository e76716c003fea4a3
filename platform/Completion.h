// A one-shot signal from one thread to another: one side calls Signal once,
// the other waits for it. What the signalling side wrote before Signal is
// visible to the waiting side after Wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class Completion {
public:
    void Signal() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

}  // namespace platform
