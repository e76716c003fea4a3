// The scan's "main window" when there is no window: it serves the worker's
// messages on the thread that pumps it, shows progress on the console and
// keeps the summary box's text for the caller to print.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Console.h"
#include "platform/QueuedWindow.h"

namespace cli {

class ConsoleWindow : public platform::QueuedWindow {
public:
    explicit ConsoleWindow(Console* console) : console_(console) {}

    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override;
    int ShowMessageBox(const std::string& text, const std::string& caption,
                       unsigned type) override;

    // The text of the last box the scan asked for (its summary).
    const std::string& BoxText() const { return boxText_; }

private:
    Console* const console_;
    std::int32_t total_ = 0;
    std::string boxText_;
};

}  // namespace cli
