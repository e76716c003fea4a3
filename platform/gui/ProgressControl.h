// A progress bar that behaves as the program expects of its progress
// control: a 32-bit range, a position clamped into it, and an empty range
// shown as an empty bar rather than as a busy animation. Positions that
// come faster than the screen refreshes are drawn once a refresh: the
// toolkit's bar repaints at once on every step, which the sender of a
// position would wait for.
//
// GUI thread only.
#pragma once

#include <QProgressBar>
#include <QTimer>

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
    void ShowSoon();

    std::int32_t low_ = 0;
    std::int32_t high_ = 100;
    std::int32_t position_ = 0;
    QTimer refresh_;
    bool stale_ = false;
};

}  // namespace platform
