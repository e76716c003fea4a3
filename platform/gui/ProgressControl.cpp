#include "platform/gui/ProgressControl.h"

#include <algorithm>

namespace platform {

namespace {

constexpr int kRefreshMs = 16;

}  // namespace

ProgressControl::ProgressControl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (stale_) Show();
    });
    Show();
}

void ProgressControl::SetRange32(std::int32_t low, std::int32_t high) {
    low_ = low;
    high_ = high;
    position_ = std::clamp(position_, low_, std::max(low_, high_));
    Show();
}

void ProgressControl::SetPos(std::int32_t position) {
    // A position beyond the range (a folder that grew during the scan) is
    // drawn at the nearest end instead of being ignored.
    position_ = std::clamp(position, low_, std::max(low_, high_));
    ShowSoon();
}

void ProgressControl::ShowSoon() {
    // The first step after a pause is drawn at once, later ones a refresh
    // apart.
    if (refresh_.isActive()) {
        stale_ = true;
    } else {
        Show();
    }
}

void ProgressControl::Show() {
    stale_ = false;
    refresh_.start();
    // The toolkit draws a range with no width as a busy animation; an empty
    // range is an empty bar.
    if (high_ <= low_) {
        setRange(0, 1);
        setValue(0);
        return;
    }
    setRange(low_, high_);
    setValue(position_);
}

}  // namespace platform
