#include "cli/ConsoleScan.h"

namespace cli {

void ConsoleScan::OnRange(std::int32_t total) {
    total_ = total;
    console_->Progress(0, total_);
}

bool ConsoleScan::OnSampleWithoutPicture(const std::string& label, const std::string& path) {
    console_->Error(label + " (" + TerminalName(path) + ") no longer gives a picture");
    return false;
}

void ConsoleScan::OnPosition(std::int32_t processed) { console_->Progress(processed, total_); }

}  // namespace cli
