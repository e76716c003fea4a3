/*
 * Relays scan events to kestrelsort-cli's outputs: entries go to the EntryReport, samples and
 * entries go to the contact sheets when there are any, and everything goes to an optional
 * follower. Without a follower, OnRange and OnPosition drive the console's progress bar; with one,
 * the bar is left out. Sample labels are remembered by position so that the contact sheets can
 * name each entry's camera.
 */
#include "cli/ConsoleScan.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <ctime>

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
    // False: with nobody to answer, the scan does not go on without this camera's picture.
    return false;
}

void ConsoleScan::OnSample(int position, const std::string& label, const std::string& path,
                           const core::Picture* picture) {
    // Positions may arrive in any order, so the vector grows to fit, and any skipped position
    // keeps an empty label.
    if (static_cast<std::size_t>(position) >= labels_.size()) {
        labels_.resize(static_cast<std::size_t>(position) + 1);
    }
    labels_[static_cast<std::size_t>(position)] = label;
    if (sheets_ != nullptr) sheets_->OnSample(label, path, picture);
    if (follower_ != nullptr) follower_->OnSample(position, label, path, picture);
}

void ConsoleScan::OnSampleKept(int position, const std::string& label, const std::string& path,
                               playerapi::FrameStatus why, std::int64_t readAt) {
    // Gone is what a person most often did to it, and is said so.
    struct stat info {};
    // Only a failed stat with ENOENT counts as gone; any other failure falls through to the
    // picture's status.
    const bool gone = ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
    const std::string now =
        gone ? std::string("is gone")
        : why == playerapi::FrameStatus::Ok
            ? std::string("gives only flat pictures (black, grey) now")
            : "gives no picture now (" + std::string(playerapi::ReasonCode(why)) + ")";
    // readAt is taken as seconds since the epoch and shown in local time; if the conversion fails,
    // the time reads "?".
    const time_t read = static_cast<time_t>(readAt);
    tm local{};
    char when[32] = "?";
    if (::localtime_r(&read, &local) != nullptr) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    console_->Warning(label + " (" + TerminalName(path) + ") " + now +
                      ": the watch goes on with the picture it read at " + when +
                      "; put the sample back, or name another and reload, before the watch is"
                      " started again");
    if (follower_ != nullptr) follower_->OnSampleKept(position, label, path, why, readAt);
}

void ConsoleScan::OnSamplePicture(int position, const std::string& label, const std::string& path,
                                  const core::Picture* picture) {
    if (sheets_ != nullptr) sheets_->OnSamplePicture(label, path, picture);
    if (follower_ != nullptr) follower_->OnSamplePicture(position, label, path, picture);
}

void ConsoleScan::OnLinkNotRepointed(const std::string& link, int error) {
    entries_->OnLinkNotRepointed(link, error);
}

void ConsoleScan::OnEntry(const core::EntryOutcome& outcome) {
    // The report gets each entry first, then the contact sheets with every label so far, then the
    // follower.
    entries_->OnEntry(outcome);
    if (sheets_ != nullptr) sheets_->OnEntry(outcome, labels_);
    if (follower_ != nullptr) follower_->OnEntry(outcome);
}

void ConsoleScan::OnPosition(std::int32_t processed) {
    if (follower_ == nullptr) console_->Progress(processed, total_);
}

}  // namespace cli
