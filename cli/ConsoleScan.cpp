#include "cli/ConsoleScan.h"

namespace cli {

void ConsoleScan::OnRange(std::int32_t total) {
    total_ = total;
    if (follower_ == nullptr) console_->Progress(0, total_);
}

bool ConsoleScan::OnSampleWithoutPicture(const std::string& label, const std::string& path,
                                         playerapi::FrameStatus why) {
    // A picture that is there but flat has nothing to compare by.
    console_->Error(
        label + " (" + TerminalName(path) + ") " +
        (why == playerapi::FrameStatus::Ok
             ? std::string("gives only flat pictures (black, grey): nothing to compare")
             : "no longer gives a picture: " + std::string(playerapi::ReasonCode(why))));
    return false;
}

void ConsoleScan::OnSample(int position, const std::string& label, const std::string& path,
                           const core::Picture* picture) {
    if (static_cast<std::size_t>(position) >= labels_.size()) {
        labels_.resize(static_cast<std::size_t>(position) + 1);
    }
    labels_[static_cast<std::size_t>(position)] = label;
    if (sheets_ != nullptr) sheets_->OnSample(label, path, picture);
}

void ConsoleScan::OnSamplePicture(int, const std::string& label, const std::string& path,
                                  const core::Picture* picture) {
    if (sheets_ != nullptr) sheets_->OnSamplePicture(label, path, picture);
}

void ConsoleScan::OnLinkNotRepointed(const std::string& link, int error) {
    entries_->OnLinkNotRepointed(link, error);
}

void ConsoleScan::OnEntry(const core::EntryOutcome& outcome) {
    entries_->OnEntry(outcome);
    if (sheets_ != nullptr) sheets_->OnEntry(outcome, labels_);
    if (follower_ != nullptr) follower_->OnEntry(outcome);
}

void ConsoleScan::OnPosition(std::int32_t processed) {
    if (follower_ == nullptr) console_->Progress(processed, total_);
}

}  // namespace cli
