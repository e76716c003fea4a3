// A number of pixels shared by decodes that run at once: what a decoder holds
// grows with the size of its pictures, so memory is bounded by bounding the
// pixels being decoded, whatever their count.
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace player {

class PixelBudget {
public:
    explicit PixelBudget(std::int64_t pixels) : left_(pixels) {}
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    // Takes `pixels` when that many are left; never waits.
    bool TryTake(std::int64_t pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pixels > left_) return false;
        left_ -= pixels;
        return true;
    }
    void Give(std::int64_t pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        left_ += pixels;
    }

private:
    std::mutex mutex_;
    std::int64_t left_;
};

}  // namespace player
