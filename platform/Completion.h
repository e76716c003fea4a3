// A one-shot signal from one thread to another: one side calls Signal once,
// the other waits for it. What the signalling side wrote before Signal is
// visible to the waiting side after Wait.
#pragma once

#include <atomic>
#include <chrono>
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
        // Most signals come within a fraction of a millisecond (a window
        // thread answering a message). Watching for that long costs less than
        // being put to sleep and woken, which the sender of every message
        // would pay again. The watch only relaxes the core between looks:
        // giving the core away (sched_yield) costs a system call a look and
        // lets nothing else run that would not run anyway. A late answer is
        // slept for and woken by the signal itself, never by a timer.
        const auto until = std::chrono::steady_clock::now() + kWatch;
        while (!done_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() >= until) break;
            for (int i = 0; i < kRelaxesPerLook; ++i) Relax();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
    }

private:
    static constexpr std::chrono::microseconds kWatch{300};
    static constexpr int kRelaxesPerLook = 16;

    static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> done_{false};
};

}  // namespace platform
