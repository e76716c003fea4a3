// A one-shot signal from one thread to another: one side calls Signal once,
// the other waits for it. What the signalling side wrote before Signal is
// visible to the waiting side after Wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

class Completion {
public:
    void Signal() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.store(true, std::memory_order_release);
        changed_.notify_all();
    }
    void Wait() {
        // Slept for and woken by the signal itself, never watched for: the
        // thread that would answer, and the player's decoders, need the
        // cores a watcher would hold (a window's scan ran 13 % slower on two
        // cores with a 300 us watch).
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> done_{false};
};

}  // namespace platform
