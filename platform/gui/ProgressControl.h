// A progress bar that behaves as the program expects of its progress
// control: a 32-bit range, a position clamped into it, and an empty range
// shown as an empty bar rather than as a busy animation.
//
// GUI thread only.
#pragma once

#include <QProgressBar>

#include <cstdint>

namespace platform {

class ProgressControl : public QProgressBar {
public:
    explicit ProgressControl(QWidget* parent);

    void SetRange32(std::int32_t low, std::int32_t high);
    void SetPos(std::int32_t position);

    std::int32_t Low() const { return low_; }
    std::int32_t High() const { return high_; }
    std::int32_t Pos() const { return position_; }

private:
    void Show();

    std::int32_t low_ = 0;
    std::int32_t high_ = 100;
    std::int32_t position_ = 0;
};

}  // namespace platform
