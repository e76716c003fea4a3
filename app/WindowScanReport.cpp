/*
 * Turns each scan callback into a blocking WM_SCAN_PROGRESS send or a message box owned by the
 * context's main window. Range and position become progress messages, a sample without a picture
 * becomes a yes/no question, and the end becomes DONE followed by one box of text chosen from the
 * result.
 */
#include "app/WindowScanReport.h"

#include "core/ScanTexts.h"

namespace app {

namespace {

void Send(const core::ScanContext& context, platform::WParam code, platform::LParam value) {
    // SendMessage returns only after the window has handled the message, so data on the caller's
    // stack stays valid throughout.
    platform::SendMessage(context.mainWindow, WM_SCAN_PROGRESS, code, value);
}

}  // namespace

void WindowScanReport::OnRange(std::int32_t total) {
    // For example, a total of 80 sends {0, 80}. The array dies when this function returns, after
    // the blocking send.
    const std::int32_t range[2] = {0, total};
    Send(context_, SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(range));
}

bool WindowScanReport::OnSampleWithoutPicture(const std::string& label, const std::string& path,
                                              playerapi::FrameStatus why) {
    // Any answer other than No, including Yes, lets the scan continue.
    return platform::MessageBox(context_.mainWindow,
                                core::SampleWithoutPictureText(label, path, why),
                                platform::ApplicationName(),
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDNO;
}

void WindowScanReport::OnPosition(std::int32_t processed) {
    Send(context_, SCAN_PROGRESS_POS, processed);
}

void WindowScanReport::OnEnd(const core::ScanResult& result) {
    // A folder that cannot be read or made is said to be so: a summary of
    // zeros would read as a folder without recordings.
    std::string text;
    switch (result.end) {
        case core::ScanEnd::Finished:
            text = core::SummaryText(result.summary);
            break;
        case core::ScanEnd::ScanFolderUnreadable:
            text = core::UnreadableFolderText(context_.scanFolder);
            break;
        case core::ScanEnd::ResultFolderUnusable:
            text = core::ResultFolderText(context_.resultFolder, result.resultFolderError);
            break;
        case core::ScanEnd::ScanFolderBusy:
            text = core::BusyFolderText(context_.scanFolder);
            break;
        case core::ScanEnd::ResultFolderBusy:
            text = core::BusyFolderText(context_.resultFolder);
            break;
        case core::ScanEnd::EndedAtSample:
            break;
    }
    // DONE goes first, so the window restores its controls and closes any open stop question
    // before the summary box appears.
    Send(context_, SCAN_PROGRESS_DONE, 0);
    // When the scan ended at a sample, the text stays empty and no box is shown.
    if (result.end == core::ScanEnd::EndedAtSample) return;
    platform::MessageBox(context_.mainWindow, text, platform::ApplicationName(), platform::MB_OK);
}

}  // namespace app
