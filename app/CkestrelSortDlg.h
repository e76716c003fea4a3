// The main window: samples, folders, the start/stop command, progress and
// the preview of the recording under examination.
//
// Owns the ScanContext for its whole life and runs at most one scan worker
// at a time. The worker talks to it only through its window handle (blocking
// sends and boxes served on the GUI thread); the window never waits for the
// worker, and it ends only after the worker has finished, so no scan ever
// reads a context that has gone.
#pragma once

#include <QIcon>

#include <atomic>
#include <string>
#include <thread>

#include "app/ListBoxLabels.h"
#include "core/ScanContext.h"
#include "core/rules/MatchingRule.h"
#include "platform/gui/Dialog.h"

class QListWidget;
class QProgressBar;

// Sent (posted) by the worker thread as its very last act.
inline constexpr platform::Message WM_SCAN_FINISHED = 0x08C1;

class CkestrelSortDlg : public platform::Dialog {
public:
    explicit CkestrelSortDlg(QWidget* parent = nullptr);
    ~CkestrelSortDlg() override;

    platform::LResult WindowProc(platform::Message message, platform::WParam wParam,
                                 platform::LParam lParam) override;

    // Window thread: what a test or the start command may look at.
    core::ScanContext& context() { return context_; }
    bool ScanThreadActive() const { return scanThreadActive_; }

    // The handlers, in the order of the message map.
    platform::LResult OnSysCommand(platform::WParam id, platform::LParam parameter);
    platform::LResult OnPaint(platform::WParam, platform::LParam);
    platform::LResult OnQueryDragIcon(platform::WParam, platform::LParam);
    platform::LResult OnAddSamples(platform::WParam, platform::LParam);
    platform::LResult OnDeleteSample(platform::WParam, platform::LParam);
    platform::LResult OnBrowseScanDir(platform::WParam, platform::LParam);
    platform::LResult OnBrowseResultDir(platform::WParam, platform::LParam);
    platform::LResult OnScanProgress(platform::WParam code, platform::LParam value);
    platform::LResult OnStartStop(platform::WParam, platform::LParam);
    platform::LResult OnClose(platform::WParam, platform::LParam);
    platform::LResult OnPlayerNotify(platform::WParam wParam, platform::LParam lParam);
    platform::LResult OnCancel(platform::WParam, platform::LParam);
    platform::LResult OnScanFinished(platform::WParam, platform::LParam);

    void SetScanControls(bool enable);
    std::string ChooseFolder(const std::string& title);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::DataExchange& exchange) override;

private:
    // `rule` is the one chosen when the scan started; a change of the
    // choice meanwhile applies to the next scan.
    static void ScanThread(CkestrelSortDlg* dialog, const core::MatchingRule* rule);
    // Starts the scan thread; false when no thread could be had.
    static bool StartThread(CkestrelSortDlg* dialog, std::thread* thread,
                            const core::MatchingRule* rule);
    int Box(const std::string& text, unsigned type);

    QIcon icon_;
    ListBoxLabels sampleList_;
    core::ScanContext context_;
    QWidget* sampleListControl_ = nullptr;
    QWidget* progressBarControl_ = nullptr;

    std::thread worker_;
    // From the start command until SCAN_PROGRESS_DONE, while the button
    // reads 停止扫描 and a click on it asks to stop.
    bool scanning_ = false;
    bool scanThreadActive_ = false;  // from the start until WM_SCAN_FINISHED
    bool endPending_ = false;        // the dialog ends once the worker has finished
    // The menu's choice: scans use the recommended rule, not the window's.
    bool recommendedRule_ = false;
};
