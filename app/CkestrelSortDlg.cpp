/*
 * Runs the main window's message dispatch and the lifecycle of its scans. WindowProc routes each
 * message through a fixed table to a handler. The start command checks the samples and folders,
 * disables the controls and launches one worker thread on the shared context. The worker reports
 * through blocking WM_SCAN_PROGRESS sends and posts WM_SCAN_FINISHED last, which joins it and,
 * when a cancel is pending, ends the dialog. scanning_ follows the controls and clears at
 * SCAN_PROGRESS_DONE, while scanThreadActive_ follows the thread and clears at WM_SCAN_FINISHED,
 * so a start between the two is refused. Stop and cancel only clear context_.running, and the
 * worker ends on its own.
 */
#include "app/CkestrelSortDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include <cstdio>
#include <system_error>
#include <vector>

#include "app/CAboutDlg.h"
#include "app/RuleChoice.h"
#include "app/ScanWorker.h"
#include "app/WindowScanReport.h"
#include "capture/FrameGrabber.h"
#include "core/Scan.h"
#include "core/rules/RuleRegistry.h"
#include "platform/gui/ProgressControl.h"
#include "platform/gui/Prompts.h"
#include "res/Product.h"
#include "res/Resources.h"

using namespace platform;
using namespace res;

namespace {

// SetScanControls swaps the start/stop button between these two captions.
const char* const kStartCaption = "开始扫描";
const char* const kStopCaption = "停止扫描";
// The preview shows this text once a scan is done.
const char* const kPreviewIdle = "VIDEO";
const char* const kAddSamplesTitle = "添加样本文件(可按住‘Crrl’键多选)";
// This text both asks the stop question and, in OnScanProgress, lets EndMessageBox find and close
// that same box, so both uses must share this one constant.
const char* const kStopQuestion = "是否确定停止扫描？";

// The menu item's text, naming the rule the registry recommends now.
std::string RecommendedRuleMenuText() {
    std::string text = LoadString(IDS_RECOMMENDED_RULE_MENU);
    // Only the first %s is replaced. For example, "Use %s" with a rule named "X" gives "Use X". A
    // resource text without %s is returned unchanged.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, core::RecommendedRule().Name());
    return text;
}

using Handler = LResult (CkestrelSortDlg::*)(WParam, LParam);

// Id and code are compared only for WM_COMMAND. Every other entry matches on the message alone.
struct MessageMapEntry {
    Message message;
    int id;  // WM_COMMAND only: the control, and the notification below
    unsigned code;
    Handler handler;
};

// A filler id for entries that are not commands. WindowProc never compares it.
constexpr int kAnyId = 0;

// First matching entry wins; everything else goes to default processing.
const MessageMapEntry kMessageMap[] = {
    {WM_SYSCOMMAND, kAnyId, 0, &CkestrelSortDlg::OnSysCommand},
    {WM_PAINT, kAnyId, 0, &CkestrelSortDlg::OnPaint},
    {WM_QUERYDRAGICON, kAnyId, 0, &CkestrelSortDlg::OnQueryDragIcon},
    {WM_COMMAND, IDC_ADD_SAMPLES, BN_CLICKED, &CkestrelSortDlg::OnAddSamples},
    {WM_COMMAND, IDC_DELETE_SAMPLE, BN_CLICKED, &CkestrelSortDlg::OnDeleteSample},
    {WM_COMMAND, IDC_BROWSE_SCAN_DIR, BN_CLICKED, &CkestrelSortDlg::OnBrowseScanDir},
    {WM_COMMAND, IDC_BROWSE_RESULT_DIR, BN_CLICKED, &CkestrelSortDlg::OnBrowseResultDir},
    {app::WM_SCAN_PROGRESS, kAnyId, 0, &CkestrelSortDlg::OnScanProgress},
    {WM_COMMAND, IDC_START_STOP, BN_CLICKED, &CkestrelSortDlg::OnStartStop},
    {WM_CLOSE, kAnyId, 0, &CkestrelSortDlg::OnClose},
    {capture::WM_PLAYER_NOTIFY, kAnyId, 0, &CkestrelSortDlg::OnPlayerNotify},
    // The cancel command (Escape, and a confirmed close) must not end the
    // window while a scan still borrows its context.
    {WM_COMMAND, IDCANCEL, BN_CLICKED, &CkestrelSortDlg::OnCancel},
    {WM_SCAN_FINISHED, kAnyId, 0, &CkestrelSortDlg::OnScanFinished},
};

}  // namespace

// context_ is built from sampleList_. This works because sampleList_ is declared before context_
// and is therefore constructed first.
CkestrelSortDlg::CkestrelSortDlg(QWidget* parent)
    : Dialog(MainDialogTemplate(), parent), icon_(MainIcon()), context_(sampleList_) {
    // The worker's sends and boxes reach this window through this handle.
    context_.mainWindow = Handle();
    // A dialog that is ending after its scan answers the scan's summary
    // itself: the user asked to quit, not to read figures.
    SetBoxHandler([this](const std::string& text, const std::string& caption, unsigned type) {
        // The mask isolates the button set, so MB_YESNO with an icon flag still counts as yes/no.
        // Answering No here makes OnSampleWithoutPicture return false.
        if (endPending_) return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
        return ShowMessageBoxOn(this, text, caption, type);
    });
}

CkestrelSortDlg::~CkestrelSortDlg() {
    // Only reached once the worker has finished; joining then never blocks.
    if (worker_.joinable()) worker_.join();
}

// A linear search of kMessageMap. A WM_COMMAND entry matches only when the low word equals its
// control id and the high word equals its notification, for example IDC_START_STOP with
// BN_CLICKED.
LResult CkestrelSortDlg::WindowProc(Message message, WParam wParam, LParam lParam) {
    for (const MessageMapEntry& entry : kMessageMap) {
        if (entry.message != message) continue;
        if (message == WM_COMMAND &&
            (static_cast<int>(LowWord(wParam)) != entry.id || HighWord(wParam) != entry.code)) {
            continue;
        }
        return (this->*entry.handler)(wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

// UpdateData(true) in OnStartStop comes through here, which is how the two edit boxes' texts reach
// context_'s folders.
void CkestrelSortDlg::DoDataExchange(DataExchange& exchange) {
    Dialog::DoDataExchange(exchange);
    DDX_Control(exchange, IDC_SAMPLE_LIST, sampleListControl_);
    DDX_Text(exchange, IDC_SCAN_DIR, context_.scanFolder);
    DDX_Text(exchange, IDC_RESULT_DIR, context_.resultFolder);
    DDX_Control(exchange, IDC_PROGRESS, progressBarControl_);
    // If the bound control is not a QListWidget, the cast yields null, and the labels then count
    // zero.
    sampleList_.Attach(qobject_cast<QListWidget*>(sampleListControl_));
}

bool CkestrelSortDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    const std::string aboutMenu = LoadString(IDS_ABOUT_MENU);
    // The about item needs both a system menu and a non-empty string. The check item below needs
    // only the menu.
    if (SystemMenu() != nullptr && !aboutMenu.empty()) {
        AppendSystemMenuSeparator();
        AppendSystemMenuItem(IDM_ABOUT, aboutMenu);
    }
    // The remembered choice is read before the check item is added, so the item's first check mark
    // matches it.
    recommendedRule_ = app::RemembersRecommendedRule();
    if (SystemMenu() != nullptr) {
        AppendSystemMenuCheckItem(IDM_RECOMMENDED_RULE, RecommendedRuleMenuText(),
                                  recommendedRule_);
    }
    SetDialogIcon(icon_);
    // Set here because the preview item exists only once the dialog has been initialised.
    context_.previewWindow = Item(IDC_PREVIEW);
    setWindowTitle(QString::fromUtf8(
        (std::string(res::product::kWindowName) + " - " + res::product::kCompany).c_str()));
    return true;
}

int CkestrelSortDlg::Box(const std::string& text, unsigned type) {
    return MessageBox(Handle(), text, ApplicationName(), type);
}

LResult CkestrelSortDlg::OnSysCommand(WParam id, LParam parameter) {
    // The low four bits are masked off, so an id carrying bits there still matches its item.
    if ((id & 0xFFF0) == IDM_ABOUT) {
        CAboutDlg about(this);
        about.DoModal();
        return 0;
    }
    if ((id & 0xFFF0) == IDM_RECOMMENDED_RULE) {
        // The new choice is persisted at once. A write failure only prints to stderr, and the
        // toggle stays in effect for this run.
        recommendedRule_ = !recommendedRule_;
        CheckSystemMenuItem(IDM_RECOMMENDED_RULE, recommendedRule_);
        app::RememberRecommendedRule(recommendedRule_);
        return 0;
    }
    return DefWindowProc(WM_SYSCOMMAND, id, parameter);
}

LResult CkestrelSortDlg::OnPaint(WParam wParam, LParam lParam) {
    // Default painting is used unless the window is minimized, in which case the icon is drawn
    // centred.
    if (!isMinimized()) return DefWindowProc(WM_PAINT, wParam, lParam);
    QPainter painter(this);
    const int iconSize = 32;
    // For example, a width of 200 gives (200 - 32 + 1) / 2 = 84.
    const int x = (width() - iconSize + 1) / 2;
    const int y = (height() - iconSize + 1) / 2;
    painter.drawPixmap(x, y, icon_.pixmap(iconSize, iconSize));
    return 0;
}

LResult CkestrelSortDlg::OnQueryDragIcon(WParam, LParam) {
    // The result is the address of the icon_ member, which stays valid as long as this dialog
    // lives.
    return reinterpret_cast<LResult>(&icon_);
}

LResult CkestrelSortDlg::OnAddSamples(WParam, LParam) {
    std::vector<std::string> paths;
    if (ShowOpenFilesDialog(this, kAddSamplesTitle, &paths) != IDOK) return 0;
    // Cancelling the picker adds nothing. Otherwise each path is added in the order the picker
    // returned it.
    for (const std::string& path : paths) context_.samples.AddSample(path);
    return 0;
}

LResult CkestrelSortDlg::OnDeleteSample(WParam, LParam) {
    // The button stays hidden and disabled; nothing ever removes a sample,
    // so the labels, the paths and the counter stay in step.
    auto* list = qobject_cast<QListWidget*>(sampleListControl_);
    if (list == nullptr || list->count() == 0) {
        Box("样本文件列表为空！", MB_ICONEXCLAMATION);
        return 0;
    }
    if (list->currentRow() < 0) {
        Box("请先选择要删除的样本文件!", MB_ICONEXCLAMATION);
        return 0;
    }
    // snprintf truncates a long label so the question fits in 511 bytes. The answer to the box is
    // not used.
    char question[512];
    std::snprintf(question, sizeof question, "是否确定删除'%s'?",
                  list->currentItem()->text().toStdString().c_str());
    Box(question, MB_YESNO | MB_ICONQUESTION);
    return 0;
}

std::string CkestrelSortDlg::ChooseFolder(const std::string& title) {
    return ShowFolderBrowser(title);
}

LResult CkestrelSortDlg::OnBrowseScanDir(WParam, LParam) {
    const std::string folder = ChooseFolder("请选择扫描目录");
    // An empty result means the picker was cancelled, and the current text stays. The text reaches
    // context_ only at the next UpdateData(true).
    if (!folder.empty()) ItemAs<QLineEdit>(IDC_SCAN_DIR)->setText(QString::fromStdString(folder));
    return 0;
}

LResult CkestrelSortDlg::OnBrowseResultDir(WParam, LParam) {
    const std::string folder = ChooseFolder("请选择结果目录");
    if (!folder.empty()) {
        ItemAs<QLineEdit>(IDC_RESULT_DIR)->setText(QString::fromStdString(folder));
    }
    return 0;
}

// Passing false locks browsing and adding, shows the progress bar and turns the button into the
// stop command. Passing true reverses all of this.
void CkestrelSortDlg::SetScanControls(bool enable) {
    ItemWidget(IDC_BROWSE_SCAN_DIR)->setEnabled(enable);
    ItemWidget(IDC_BROWSE_RESULT_DIR)->setEnabled(enable);
    ItemWidget(IDC_ADD_SAMPLES)->setEnabled(enable);
    ItemAs<QPushButton>(IDC_START_STOP)
        ->setText(QString::fromUtf8(enable ? kStartCaption : kStopCaption));
    ItemWidget(IDC_PROGRESS)->setVisible(!enable);
    scanning_ = !enable;
}

// Runs on the GUI thread while the worker blocks in its send. The handler returns 1 for every
// code, including unknown ones.
LResult CkestrelSortDlg::OnScanProgress(WParam code, LParam value) {
    auto* progress = static_cast<ProgressControl*>(progressBarControl_);
    switch (code) {
        case app::SCAN_PROGRESS_POS:
            progress->SetPos(static_cast<std::int32_t>(value));
            break;
        case app::SCAN_PROGRESS_RANGE: {
            // The value is the address of two int32 values on the worker's stack, valid only
            // during this call. For example, {0, 120} sets the range 0..120 and the position to 0.
            const auto* range = reinterpret_cast<const std::int32_t*>(value);
            progress->SetRange32(range[0], range[1]);
            progress->SetPos(range[0]);
            break;
        }
        case app::SCAN_PROGRESS_DONE: {
            // A stop question still open has nothing left to stop: it goes
            // as if answered No, and the summary that follows has the
            // keyboard.
            EndMessageBox(this, kStopQuestion, IDNO);
            // scanThreadActive_ stays true until WM_SCAN_FINISHED, so a start clicked now is still
            // refused.
            SetScanControls(true);
            // A frame still waiting for the next refresh would cover the idle
            // text.
            Item(IDC_PREVIEW)->DropPendingFrame();
            auto* preview = ItemAs<QLabel>(IDC_PREVIEW);
            preview->repaint();
            preview->setText(QString::fromUtf8(kPreviewIdle));
            break;
        }
        default:
            break;
    }
    return 1;
}

bool CkestrelSortDlg::StartThread(CkestrelSortDlg* dialog, std::thread* thread,
                                  const core::MatchingRule* rule) {
    try {
        *thread = std::thread(&CkestrelSortDlg::ScanThread, dialog, rule);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CkestrelSortDlg::ScanThread(CkestrelSortDlg* dialog, const core::MatchingRule* rule) {
    // Blocks for the whole scan. The rule pointer comes from WindowScanRule, whose rules last as
    // long as the program.
    app::ScanWorker(&dialog->context_, *rule);
    // The last act of the thread: the window may end, and join, from here on.
    PostMessage(dialog->Handle(), WM_SCAN_FINISHED, 0, 0);
}

LResult CkestrelSortDlg::OnStartStop(WParam, LParam) {
    if (scanning_) {
        // A Yes only clears the flag. The worker notices it and then sends SCAN_PROGRESS_DONE,
        // which restores the controls.
        if (Box(kStopQuestion, MB_YESNO) == IDYES) context_.running = 0;
        return 0;
    }
    // The previous scan's thread is still on its way out (its summary is
    // open): a second scan must not share the capture state with it.
    if (scanThreadActive_) return 0;

    // Copies the edit boxes into context_'s folders before they are checked.
    UpdateData(true);
    if (sampleList_.Count() <= 0) {
        Box("请添加样本样本文件", MB_OK);
        return 0;
    }
    if (context_.scanFolder.empty()) {
        Box("请选择要扫描目录", MB_OK);
        return 0;
    }
    if (context_.resultFolder.empty()) {
        Box("请选择要结果目录", MB_OK);
        return 0;
    }
    SetScanControls(false);
    // Set before the thread starts, so the worker never sees the 0 left by the previous stop.
    context_.running = 1;
    if (worker_.joinable()) worker_.join();  // finished: WM_SCAN_FINISHED came
    // Set before the thread exists, so a cancel from now on waits for WM_SCAN_FINISHED instead of
    // ending the window.
    scanThreadActive_ = true;
    if (!StartThread(this, &worker_, &app::WindowScanRule(recommendedRule_))) {
        // Undoes each step taken above, so the window returns to its idle state.
        scanThreadActive_ = false;
        context_.running = 0;
        SetScanControls(true);
        Box("无法启动扫描线程，请关闭其他程序后重试。", MB_OK);
    }
    return 0;
}

LResult CkestrelSortDlg::OnClose(WParam wParam, LParam lParam) {
    // A Yes passes the close to default processing, which issues the cancel command handled by
    // OnCancel. A No leaves the window open.
    if (Box("是否确定退出？", MB_YESNO) == IDYES) DefWindowProc(WM_CLOSE, wParam, lParam);
    return 0;
}

LResult CkestrelSortDlg::OnPlayerNotify(WParam wParam, LParam lParam) {
    return capture::OnPlayerNotify(wParam, lParam);
}

LResult CkestrelSortDlg::OnCancel(WParam, LParam) {
    // With no worker running, the dialog ends immediately.
    if (!scanThreadActive_) {
        EndDialog(IDCANCEL);
        return 0;
    }
    // Stop the scan and end once its thread has finished.
    context_.running = 0;
    endPending_ = true;
    return 0;
}

LResult CkestrelSortDlg::OnScanFinished(WParam, LParam) {
    // The post is the thread's last act, so this join returns promptly.
    if (worker_.joinable()) worker_.join();
    scanThreadActive_ = false;
    // Ends the dialog now if a cancel arrived during the scan.
    if (endPending_) EndDialog(IDCANCEL);
    return 0;
}
