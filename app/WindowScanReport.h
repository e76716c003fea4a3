// The scan as the main window hears it: the observer's calls turned into
// WM_SCAN_PROGRESS messages (blocking sends) and message boxes owned by the
// window, in the order and on the threads the window expects. The range
// message carries the address of a pair of numbers that is valid only while
// the message is handled. Links that could not follow their recording are
// said by the summary (how many, and why), not by a box each: a folder of
// such links would stop the scan at every one.
#pragma once

#include "core/ScanContext.h"
#include "core/ScanObserver.h"
#include "platform/Window.h"

namespace app {

inline constexpr platform::Message WM_SCAN_PROGRESS = 0x08C0;
inline constexpr platform::WParam SCAN_PROGRESS_POS = 0;
inline constexpr platform::WParam SCAN_PROGRESS_RANGE = 1;
inline constexpr platform::WParam SCAN_PROGRESS_DONE = 2;

class WindowScanReport : public core::ScanObserver {
public:
    // `context` must outlive this report; its main window gets the messages.
    explicit WindowScanReport(const core::ScanContext& context) : context_(context) {}

    void OnRange(std::int32_t total) override;
    bool OnSampleWithoutPicture(const std::string& label, const std::string& path,
                                playerapi::FrameStatus why) override;
    void OnPosition(std::int32_t processed) override;
    // SCAN_PROGRESS_DONE, then the summary box (or the box that says why
    // nothing was examined); none after the user ended the scan at a sample.
    void OnEnd(const core::ScanResult& result) override;

private:
    const core::ScanContext& context_;
};

}  // namespace app
