/*
 * Takes the window messages of the scan and the player for the console: player notices are passed
 * on, scan progress feeds the console's bar, and message boxes are answered without a person.
 */
#include "cli/ConsoleWindow.h"

#include "capture/FrameGrabber.h"
#include "core/ScanWorker.h"

namespace cli {

platform::LResult ConsoleWindow::HandleMessage(platform::Message message, platform::WParam wParam,
                                               platform::LParam lParam) {
    if (message == capture::WM_PLAYER_NOTIFY) return capture::OnPlayerNotify(wParam, lParam);
    if (message != core::WM_SCAN_PROGRESS) return 0;
    switch (wParam) {
        case core::SCAN_PROGRESS_RANGE:
            // Valid only while this message is handled: read at once.
            total_ = reinterpret_cast<const std::int32_t*>(lParam)[1];
            console_->Progress(0, total_);
            break;
        case core::SCAN_PROGRESS_POS:
            // A position message carries the processed count in lParam itself.
            console_->Progress(static_cast<std::int32_t>(lParam), total_);
            break;
        default:
            break;
    }
    return 1;
}

int ConsoleWindow::ShowMessageBox(const std::string& text, const std::string&, unsigned) {
    boxText_ = text;
    // The text is kept in boxText_, and OK is the answer.
    return platform::IDOK;
}

}  // namespace cli
