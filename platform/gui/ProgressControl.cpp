#include "platform/gui/ProgressControl.h"

#include <algorithm>

namespace platform {

ProgressControl::ProgressControl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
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
    Show();
}

void ProgressControl::Show() {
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
