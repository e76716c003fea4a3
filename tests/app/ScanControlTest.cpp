// The window's commands as a user works them: samples through the real file
// dialog, folders through the real folder browser, start and stop with the
// boxes they show, progress, and ending the window while a scan runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/CkestrelSortDlg.h"
#include "app/ScanWorker.h"
#include "app/WindowScanReport.h"
#include "core/Scan.h"
#include "platform/gui/ProgressControl.h"
#include "res/Resources.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using apptest::BoxSeen;
using apptest::Click;
using apptest::RunWindow;
using apptest::Shown;
using apptest::WaitFor;
using apptest::WhenShown;
using Names = std::vector<std::string>;

// The three titles are passed to WhenShown so that each handler acts on the dialog of that title;
// they have to match the window's own titles character for character.
const char* const kAddTitle = "添加样本文件(可按住‘Crrl’键多选)";
const char* const kScanTitle = "请选择扫描目录";
const char* const kResultTitle = "请选择结果目录";

// A scan folder of recordings of three cameras, one sample per camera, and
// an empty result folder. `names` extra names (hard links) for the same
// recordings make a scan long enough to be stopped by hand.
struct ScanSet {
    // Writes the recordings and the samples, groups the returned names by camera into expected,
    // and sorts each group so it can be compared with the lists ListFolder returns in the tests
    // below.
    explicit ScanSet(int recordings = 12, int names = 0) {
        ::mkdir(result.c_str(), 0777);
        // Each returned pair is a recording's name and its camera index, which selects
        // expected[camera]; the tests look for camera c's recordings in the result folder
        // 样本-(c+1).
        for (const auto& [name, camera] :
             fixtures::WriteThreeCameraScan(scan, samples, recordings, names)) {
            expected[camera].push_back(name);
        }
        // A file that is not a recording: the tests expect it to stay in the scan folder, and
        // Total counts it as the extra one.
        fixtures::WriteFile(scan + "/notes.txt", "not a recording");
        // This loop's names is each camera's list and hides the constructor parameter of the same
        // name.
        for (auto& names : expected) std::sort(names.begin(), names.end());
    }
    // How many names lie in the scan folder and the result folder together.
    std::size_t Everywhere() const {
        // The scan folder is counted first, then each camera folder that exists; a folder that no
        // scan made yet adds nothing. After a stopped scan this equals Total only if every file is
        // still either in the scan folder or moved, once, into a result folder.
        std::size_t count = fixtures::ListFolder(scan).size();
        for (int camera = 1; camera <= 3; ++camera) {
            const std::string folder = result + "/样本-" + std::to_string(camera);
            if (fixtures::Exists(folder)) count += fixtures::ListFolder(folder).size();
        }
        return count;
    }
    std::size_t Total() const {
        // One more than the recordings in expected, for notes.txt.
        return expected[0].size() + expected[1].size() + expected[2].size() + 1;
    }

    // root must stay declared before scan, samples and result, because members are initialised in
    // declaration order and these three are built from root.
    fixtures::TempFolder root;
    std::string scan = root / "scan";
    std::string samples = root / "samples";
    std::string result = root / "result";
    // Index c holds the sorted names that a full scan should leave in 样本-(c+1).
    Names expected[3];
};

// Each test gets a fresh window in dialog_; the helpers reach its controls through their resource
// ids.
class ScanControlTest : public ::testing::Test {
protected:
    QPushButton* Button(int id) { return dialog_.ItemAs<QPushButton>(id); }
    std::string Caption() { return Button(res::IDC_START_STOP)->text().toStdString(); }
    std::string Field(int id) { return dialog_.ItemAs<QLineEdit>(id)->text().toStdString(); }
    QProgressBar* Progress() { return dialog_.ItemAs<QProgressBar>(res::IDC_PROGRESS); }
    QLabel* Preview() { return dialog_.ItemAs<QLabel>(res::IDC_PREVIEW); }
    Names Labels() {
        Names labels;
        const auto* list = dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST);
        for (int i = 0; i < list->count(); ++i)
            labels.push_back(list->item(i)->text().toStdString());
        return labels;
    }
    // The idle look has the start caption, all three pick buttons enabled and no visible progress
    // bar.
    bool IdleLook() {
        return Caption() == "开始扫描" && Button(res::IDC_ADD_SAMPLES)->isEnabled() &&
               Button(res::IDC_BROWSE_SCAN_DIR)->isEnabled() &&
               Button(res::IDC_BROWSE_RESULT_DIR)->isEnabled() && !Progress()->isVisible();
    }
    // The running look is the reverse of the idle one, except that start/stop itself stays enabled
    // so that a running scan can be stopped.
    bool RunningLook() {
        return Caption() == "停止扫描" && !Button(res::IDC_ADD_SAMPLES)->isEnabled() &&
               !Button(res::IDC_BROWSE_SCAN_DIR)->isEnabled() &&
               !Button(res::IDC_BROWSE_RESULT_DIR)->isEnabled() && Progress()->isVisible() &&
               Button(res::IDC_START_STOP)->isEnabled();
    }

    // The file dialog: one path typed into its name field.
    void AddSample(const std::string& path) {
        // The handler is registered before the click, because the click is what opens the dialog.
        WhenShown<QFileDialog>(
            [path](QFileDialog* dialog) { apptest::TypeIntoFileDialog(dialog, path); }, kAddTitle);
        Click(Button(res::IDC_ADD_SAMPLES));
    }
    // The file dialog: several files of one folder at once, named in its
    // name field as the dialog takes them ("a" "b"). Picking them with Ctrl
    // held is done by the desktop suite on a real desktop.
    void AddSamplesTogether(const std::string& folder, const Names& names) {
        std::string typed;
        // Each name is quoted and followed by a space, so {"camera0.mp4", "camera1.mp4"} becomes
        // "camera0.mp4" "camera1.mp4" with the quotes and a trailing space.
        for (const std::string& name : names) typed += "\"" + name + "\" ";
        WhenShown<QFileDialog>(
            [folder, typed](QFileDialog* dialog) {
                // Into the folder first: its path typed, then Enter.
                Click(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
                apptest::Type(dialog, folder + "/");
                apptest::Key(dialog, Qt::Key_Return);
                // The quoted names are taken relative to the dialog's current folder, so typing
                // waits until the dialog shows the sample folder.
                WaitFor([&] { return dialog->directory().absolutePath().toStdString() == folder; });
                apptest::TypeIntoFileDialog(dialog, typed);
            },
            kAddTitle);
        Click(Button(res::IDC_ADD_SAMPLES));
    }
    // The title tells which browser the handler acts on, so the scan and result browsers can be
    // answered differently.
    void ChooseFolder(int button, const char* title, const std::string& path) {
        WhenShown<QFileDialog>(
            [path](QFileDialog* browser) { apptest::TypeIntoFileDialog(browser, path); }, title);
        Click(Button(button));
    }
    void ChooseFolders(const std::string& scan, const std::string& result) {
        ChooseFolder(res::IDC_BROWSE_SCAN_DIR, kScanTitle, scan);
        ChooseFolder(res::IDC_BROWSE_RESULT_DIR, kResultTitle, result);
    }
    // These are the fewest inputs a start accepts: one sample per camera and both folders.
    void Ready(const ScanSet& set) {
        AddSamplesTogether(set.samples, {"camera0.mp4", "camera1.mp4", "camera2.mp4"});
        ChooseFolders(set.scan, set.result);
    }

    CkestrelSortDlg dialog_;
};

// The warning names the first missing input in the fixed order sample, scan folder, result folder.
// For example {false, true, true} still asks for a sample even though both folders are set.
TEST_F(ScanControlTest, StartChecksInOrder) {
    const struct {
        bool sample;
        bool scan;
        bool result;
        const char* text;
    } cases[] = {
        {false, false, false, "请添加样本样本文件"}, {false, true, true, "请添加样本样本文件"},
        {true, false, false, "请选择要扫描目录"},    {true, false, true, "请选择要扫描目录"},
        {true, true, false, "请选择要结果目录"},
    };
    fixtures::TempFolder root;
    // An empty file is enough here, because every case ends at a warning.
    fixtures::WriteFile(root / "a.mp4", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets a window of its own, so no choice carries over from the case before.
        CkestrelSortDlg dialog;
        RunWindow(dialog, [&] {
            auto* start = dialog.ItemAs<QPushButton>(res::IDC_START_STOP);
            if (c.sample) {
                WhenShown<QFileDialog>(
                    [&](QFileDialog* d) { apptest::TypeIntoFileDialog(d, root / "a.mp4"); });
                Click(dialog.ItemWidget(res::IDC_ADD_SAMPLES));
            }
            // Both browsers are handled the same way; a case skips any browser it leaves unset.
            for (const auto& [wanted, id, title] :
                 {std::tuple{c.scan, res::IDC_BROWSE_SCAN_DIR, kScanTitle},
                  std::tuple{c.result, res::IDC_BROWSE_RESULT_DIR, kResultTitle}}) {
                if (!wanted) continue;
                WhenShown<QFileDialog>(
                    [&](QFileDialog* d) { apptest::TypeIntoFileDialog(d, root.path()); }, title);
                Click(dialog.ItemWidget(id));
            }
            BoxSeen seen;
            // The answer is registered before the click, because the warning opens during it; seen
            // records how many boxes were shown and how they looked.
            apptest::AnswerNextBox(&seen, QMessageBox::Ok);
            Click(start);
            EXPECT_EQ(seen.shown, 1);
            EXPECT_EQ(seen.text, c.text);
            EXPECT_EQ(seen.caption, "kestrelSort");
            EXPECT_EQ(seen.icon, QMessageBox::Warning);
            EXPECT_TRUE(seen.ownedByTheWindow);
            // After a warning nothing has started: the caption, the running flag and the scan
            // thread all stay as they were.
            EXPECT_EQ(start->text().toStdString(), "开始扫描");
            EXPECT_EQ(dialog.context().running.load(), 0);
            EXPECT_FALSE(dialog.ScanThreadActive());
        });
    }
}

TEST_F(ScanControlTest, SamplesAndFoldersThroughTheRealDialogs) {
    // No recordings are needed, only samples and the two folders.
    ScanSet set(0);
    RunWindow(dialog_, [&] {
        // Cancelled: nothing added, the counter stays. The dialog speaks
        // the program's language.
        std::vector<std::string> texts;
        WhenShown<QFileDialog>(
            [&](QFileDialog* d) {
                // Gathers every visible button text and two label texts, to check that the toolkit
                // texts loaded by main are in Chinese.
                for (auto* button : d->findChildren<QPushButton*>()) {
                    if (button->isVisible()) texts.push_back(button->text().toStdString());
                }
                texts.push_back(d->labelText(QFileDialog::LookIn).toStdString());
                texts.push_back(d->labelText(QFileDialog::FileType).toStdString());
                apptest::Key(d, Qt::Key_Escape);
            },
            kAddTitle);
        Click(Button(res::IDC_ADD_SAMPLES));
        EXPECT_TRUE(Labels().empty());
        EXPECT_EQ(dialog_.context().samples.SampleCounter(), 0);
        // None of the toolkit's English defaults may appear, and the Chinese cancel text must
        // appear exactly once.
        for (const char* english : {"&Open", "Cancel", "Look in:", "Files of type:"}) {
            EXPECT_EQ(std::count(texts.begin(), texts.end(), english), 0) << english;
        }
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "取消"), 1);

        AddSample(set.samples + "/camera2.mp4");
        AddSamplesTogether(set.samples, {"camera0.mp4", "camera1.mp4"});
        // The same path added twice is kept twice, so the list holds four samples.
        AddSample(set.samples + "/camera2.mp4");  // twice: two samples
        // Rows are numbered by position, and Paths keeps the order of adding, with the names
        // picked together in the order they were typed.
        EXPECT_EQ(Labels(), (Names{"样本-1", "样本-2", "样本-3", "样本-4"}));
        EXPECT_EQ(dialog_.context().samples.Paths(),
                  (Names{set.samples + "/camera2.mp4", set.samples + "/camera0.mp4",
                         set.samples + "/camera1.mp4", set.samples + "/camera2.mp4"}));

        ChooseFolders(set.scan, set.result);
        EXPECT_EQ(Field(res::IDC_SCAN_DIR), set.scan);
        EXPECT_EQ(Field(res::IDC_RESULT_DIR), set.result);
        // Choosing folders only fills the two fields; the context gets scanFolder from the fields
        // only when a scan starts.
        EXPECT_EQ(dialog_.context().scanFolder, "");  // only a start takes the fields

        // A cancelled browser leaves its field as it was; every browser
        // starts at the same place, not where the last one was left.
        std::string startedIn;
        WhenShown<QFileDialog>(
            [&](QFileDialog* browser) {
                // Read before anything is typed, to see where the browser opened.
                startedIn = browser->directory().absolutePath().toStdString();
                apptest::Type(browser, "/tmp");
                apptest::Key(browser, Qt::Key_Escape);
                // If the browser is still visible after the first Escape, a second Escape is sent
                // so the browser always ends cancelled.
                if (browser->isVisible()) apptest::Key(browser, Qt::Key_Escape);
            },
            kScanTitle);
        Click(Button(res::IDC_BROWSE_SCAN_DIR));
        EXPECT_EQ(Field(res::IDC_SCAN_DIR), set.scan);
        // The browser opens in the home folder even though set.scan was chosen just before.
        EXPECT_EQ(startedIn, QDir::homePath().toStdString());
    });
}

TEST_F(ScanControlTest, TheWindowStaysUsableWhileAFolderBrowserIsOpen) {
    ScanSet set(0);
    RunWindow(dialog_, [&] {
        bool fileDialogOpened = false;
        WhenShown<QFileDialog>(
            [&](QFileDialog* browser) {
                // The browser is opened without a parent widget.
                EXPECT_EQ(browser->parentWidget(), nullptr);
                // The main window takes a click while the browser is open...
                WhenShown<QFileDialog>(
                    [&](QFileDialog* files) {
                        fileDialogOpened = true;
                        apptest::Key(files, Qt::Key_Escape);
                    },
                    kAddTitle);
                Click(Button(res::IDC_ADD_SAMPLES));
                // ...and the browser, given the keyboard back as the window
                // manager does on a click, still takes typed input.
                browser->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(browser));
                apptest::TypeIntoFileDialog(browser, set.scan);
            },
            kScanTitle);
        Click(Button(res::IDC_BROWSE_SCAN_DIR));
        EXPECT_TRUE(fileDialogOpened);
        EXPECT_EQ(Field(res::IDC_SCAN_DIR), set.scan);
    });
}

TEST_F(ScanControlTest, ProgressCodes) {
    const std::int32_t empty[2] = {0, 0};
    // SendMessage delivers the message to the window and returns the window's result, so each step
    // can be checked right after it is sent.
    auto send = [&](platform::WParam code, platform::LParam value) {
        return platform::SendMessage(dialog_.Handle(), app::WM_SCAN_PROGRESS, code, value);
    };
    RunWindow(dialog_, [&] {
        // Called with false before any message is sent; by the RunningLook check below the window
        // shows the running look, although no scan was started.
        dialog_.SetScanControls(false);
        // ProgressControl keeps the logical range and position (Low, High, Pos) apart from the
        // range and value Qt draws.
        auto* progress = static_cast<platform::ProgressControl*>(Progress());
        // A range message carries a pointer to two int32 values, low and high. Here both are 0.
        EXPECT_EQ(send(app::SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(empty)), 1);
        EXPECT_EQ(progress->Low(), 0);
        EXPECT_EQ(progress->High(), 0);
        EXPECT_EQ(progress->Pos(), 0);
        // An empty bar, not the toolkit's busy animation.
        EXPECT_LT(progress->minimum(), progress->maximum());
        EXPECT_EQ(progress->value(), progress->minimum());

        const std::int32_t wide[2] = {0, 40};
        send(app::SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(wide));
        // Steps are drawn at most once a screen refresh, the latest one last.
        EXPECT_EQ(send(app::SCAN_PROGRESS_POS, 17), 1);
        EXPECT_EQ(progress->Pos(), 17);
        EXPECT_TRUE(WaitFor([&] { return progress->value() == 17; }));
        // Code 7 is none of the progress codes: the window still answers 1 and the position stays
        // at 17.
        EXPECT_EQ(send(7, 30), 1);
        EXPECT_EQ(progress->Pos(), 17);
        // Beyond the range (a folder that grew): drawn full, not ignored.
        send(app::SCAN_PROGRESS_POS, 55);
        EXPECT_TRUE(WaitFor([&] { return progress->value() == 40; }));
        // 3 and then 17, sent back to back: the bar ends at the later one, 17.
        send(app::SCAN_PROGRESS_POS, 3);
        send(app::SCAN_PROGRESS_POS, 17);
        EXPECT_TRUE(WaitFor([&] { return progress->value() == 17; }));
        EXPECT_TRUE(RunningLook());

        // A picture is put in place so the check below can show that DONE replaces it with the
        // idle text.
        Preview()->setPixmap(QPixmap(10, 10));
        // DONE brings back the idle look and the preview text, and leaves the bar's value as it
        // was.
        EXPECT_EQ(send(app::SCAN_PROGRESS_DONE, 0), 1);
        EXPECT_TRUE(IdleLook());
        EXPECT_EQ(Preview()->text().toStdString(), "VIDEO");
        EXPECT_EQ(progress->value(), 17);  // kept until the next scan's range
    });
}

TEST_F(ScanControlTest, PreviewDrawsTheNewestFrameOnceARefresh) {
    // Frames of two shapes, told apart by the shape of the drawn picture.
    auto frame = [](int width, int height) {
        // The pixels are width*height*4 bytes, each 0x80; owner shares the buffer, which keeps
        // view.pixels valid after the lambda returns.
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(
            static_cast<std::size_t>(width) * height * 4, 0x80);
        platform::FrameView view;
        view.pixels = pixels->data();
        view.width = width;
        view.height = height;
        view.owner = pixels;
        return view;
    };
    auto wide = [&] {
        const QPixmap shown = Preview()->pixmap();
        return !shown.isNull() && shown.width() > shown.height();
    };
    auto tall = [&] {
        const QPixmap shown = Preview()->pixmap();
        return !shown.isNull() && shown.width() < shown.height();
    };
    RunWindow(dialog_, [&] {
        platform::QtWindow* preview = dialog_.Item(res::IDC_PREVIEW);
        preview->ShowFrame(frame(64, 16));
        // The first frame is drawn at once. The two frames after it wait for a refresh, and only
        // the newer of them is drawn.
        EXPECT_TRUE(wide());  // the first one at once
        preview->ShowFrame(frame(16, 64));
        preview->ShowFrame(frame(20, 64));
        EXPECT_TRUE(wide());  // the next ones a refresh later, the newest only
        // Waits up to 1000 ms for the tall frame to be drawn.
        EXPECT_TRUE(WaitFor(tall, 1000));

        // A frame still waiting when the scan ends never covers the idle text.
        preview->ShowFrame(frame(64, 16));
        // The queued frame is dropped before the idle text is set; the 100 ms wait covers
        // refreshes in which it would otherwise have been drawn.
        preview->DropPendingFrame();
        Preview()->setText("VIDEO");
        QTest::qWait(100);
        EXPECT_TRUE(Preview()->pixmap().isNull());
        EXPECT_EQ(Preview()->text().toStdString(), "VIDEO");
    });
}

TEST_F(ScanControlTest, WholeScanThroughTheWindow) {
    ScanSet set(24);
    RunWindow(dialog_, [&] {
        Ready(set);
        BoxSeen summary;
        bool idleAtSummary = false;
        std::string previewAtSummary;
        // The summary box comes at the end of the scan; at that moment the window is expected to
        // be idle already, with the preview text restored.
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            idleAtSummary = IdleLook();
            previewAtSummary = Preview()->text().toStdString();
            summary.text = box->text().toStdString();
            Click(box->button(QMessageBox::Ok));
        });
        Click(Button(res::IDC_START_STOP));
        bool pictured = false;
        // Besides waiting up to 60000 ms for the thread to end, the predicate saves one picture of
        // the window once it is running, at progress 6 or more, with a frame in the preview.
        EXPECT_TRUE(WaitFor(
            [&] {
                if (!pictured && RunningLook() && Progress()->value() >= 6 &&
                    !Preview()->pixmap().isNull()) {
                    apptest::SavePicture(&dialog_, "main-window-scanning");
                    pictured = true;
                }
                return !dialog_.ScanThreadActive();
            },
            60000));
        EXPECT_TRUE(idleAtSummary);
        EXPECT_EQ(previewAtSummary, "VIDEO");
        // The text is cut at the last occurrence of 用时 because the time taken differs from run to
        // run.
        EXPECT_EQ(summary.text.substr(0, summary.text.rfind("用时")),
                  "扫描目录下共27个文件, 已扫描27个文件\n分离出24个文件, ");
        for (int camera = 0; camera < 3; ++camera) {
            EXPECT_EQ(fixtures::ListFolder(set.result + "/样本-" + std::to_string(camera + 1)),
                      set.expected[camera]);
        }
        // Every recording was moved into its camera's folder, so only notes.txt is left.
        EXPECT_EQ(fixtures::ListFolder(set.scan), Names{"notes.txt"});
    });
}

TEST_F(ScanControlTest, TheCommandLineSortsAsTheWindowDoes) {
    ScanSet set(24);
    // The same recordings under the same names, for the command line.
    const std::string twin = set.root / "twin";
    const std::string twinResult = set.root / "twin-result";
    ::mkdir(twin.c_str(), 0777);
    for (const std::string& name : fixtures::ListFolder(set.scan)) {
        // link works only within one file system; twin lies under the same root as the scan
        // folder.
        ASSERT_EQ(::link((set.scan + "/" + name).c_str(), (twin + "/" + name).c_str()), 0);
    }
    // The program path and every argument are single-quoted for the shell; both output streams go
    // to cli.out, which is printed if the command fails.
    std::string command = std::string("'") + KESTREL_CLI_PATH + "'";
    for (const std::string& sample : fixtures::ListFolder(set.samples)) {
        command += " --sample '" + set.samples + "/" + sample + "'";
    }
    command += " --scan '" + twin + "' --result '" + twinResult + "' > '" + set.root / "cli.out" +
               "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << fixtures::ReadFile(set.root / "cli.out");

    RunWindow(dialog_, [&] {
        Ready(set);
        BoxSeen summary;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            summary.text = box->text().toStdString();
            Click(box->button(QMessageBox::Ok));
        });
        Click(Button(res::IDC_START_STOP));
        EXPECT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }, 60000));
        // The same figures, the time aside.
        const std::string printed = fixtures::ReadFile(set.root / "cli.out");
        const std::string figures = summary.text.substr(0, summary.text.rfind("用时"));
        // An empty cut would match any output, so it is ruled out first.
        ASSERT_FALSE(figures.empty());
        EXPECT_NE(printed.find(figures), std::string::npos) << printed << "\n" << figures;
    });
    // Both runs must put the same names in each camera folder and leave the same names in their
    // scan folders.
    for (int camera = 1; camera <= 3; ++camera) {
        const std::string folder = "/样本-" + std::to_string(camera);
        EXPECT_EQ(fixtures::ListFolder(twinResult + folder),
                  fixtures::ListFolder(set.result + folder));
    }
    EXPECT_EQ(fixtures::ListFolder(twin), fixtures::ListFolder(set.scan));
}

// The system menu's item decides the rule of the next scan: a recording
// whose first picture is black stays under the window's own rule and is
// filed with its camera by its later picture once the item is checked.
TEST_F(ScanControlTest, TheCheckedRuleItemSortsWithTheRecommendedRule) {
    ScanSet set(3);
    // A camera-0 recording of 40 frames whose first 30 are black, added to the scan folder next to
    // the three recordings.
    fixtures::RecordingPlan plan;
    plan.camera = 0;
    plan.frames = 40;
    plan.blackFrames = 30;
    fixtures::MustWriteRecording(set.scan + "/starts-black.mp4", plan);
    RunWindow(dialog_, [&] {
        Ready(set);
        // The rule item is taken to be the last action of the system menu.
        QAction* item = dialog_.SystemMenu()->actions().back();
        // Each scan answers its summary with Ok and waits for the thread to end; the samples and
        // the folder fields stay from Ready, so no new setup is needed.
        const auto scan = [&] {
            WhenShown<QMessageBox>([](QMessageBox* box) { Click(box->button(QMessageBox::Ok)); });
            Click(Button(res::IDC_START_STOP));
            EXPECT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }, 60000));
        };
        ASSERT_FALSE(item->isChecked());
        scan();
        // Under the window's own rule the black-starting recording stays in the scan folder.
        EXPECT_EQ(fixtures::ListFolder(set.scan), (Names{"notes.txt", "starts-black.mp4"}));

        item->trigger();
        ASSERT_TRUE(item->isChecked());
        scan();
        EXPECT_EQ(fixtures::ListFolder(set.scan), Names{"notes.txt"});
        // Camera index 0 is filed in 样本-1.
        EXPECT_TRUE(fixtures::Exists(set.result + "/样本-1/starts-black.mp4"));
        // The checked state carries over to the next window, so it is cleared here.
        item->trigger();  // the next window opens with the window's own rule
        EXPECT_FALSE(item->isChecked());
    });
}

TEST_F(ScanControlTest, StopAnsweredNoGoesOnAndYesEndsWithTheSummary) {
    // 1200 extra hard links make the scan long enough to be stopped by hand.
    ScanSet set(6, 1200);
    RunWindow(dialog_, [&] {
        Ready(set);
        Click(Button(res::IDC_START_STOP));
        ASSERT_TRUE(RunningLook());
        ASSERT_TRUE(WaitFor([&] { return Progress()->value() > 0; }));

        // The question stays open while the scan goes on; No leaves it be.
        const int atOpen = Progress()->value();
        int atClose = atOpen;
        BoxSeen question;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            question.text = box->text().toStdString();
            question.icon = box->icon();
            // The question is kept open until progress has gone at least 20 further, to show that
            // the scan goes on behind it.
            WaitFor([&] { return Progress()->value() >= atOpen + 20; });
            atClose = Progress()->value();
            Click(box->button(QMessageBox::No));
        });
        Click(Button(res::IDC_START_STOP));
        EXPECT_EQ(question.text, "是否确定停止扫描？");
        EXPECT_EQ(question.icon, QMessageBox::Question);
        EXPECT_GE(atClose, atOpen + 20);
        EXPECT_EQ(dialog_.context().running.load(), 1);
        EXPECT_TRUE(RunningLook());

        BoxSeen yes;
        // Yes is registered before the click, which opens the question. The summary handler is
        // registered after the click, since the summary comes only when the thread ends.
        apptest::AnswerNextBox(&yes, QMessageBox::Yes);
        BoxSeen summary;
        Click(Button(res::IDC_START_STOP));
        apptest::AnswerNextBox(&summary, QMessageBox::Ok);
        EXPECT_EQ(dialog_.context().running.load(), 0);
        ASSERT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }, 60000));
        EXPECT_EQ(summary.shown, 1);
        EXPECT_TRUE(IdleLook());
        // More than notes.txt and one recording are left in the scan folder, so the scan ended
        // early.
        EXPECT_GT(fixtures::ListFolder(set.scan).size(), 2u);  // stopped early
        // No file was lost or put in two places by stopping midway.
        EXPECT_EQ(set.Everywhere(), set.Total());
    });
}

TEST_F(ScanControlTest, EscapeDuringAScanStopsItAndEndsTheWindowAfterIt) {
    ScanSet set(6, 1200);
    RunWindow(dialog_, [&] {
        Ready(set);
        Click(Button(res::IDC_START_STOP));
        ASSERT_TRUE(WaitFor([&] { return Progress()->value() > 0; }));
        apptest::Key(&dialog_, Qt::Key_Escape);
        // Escape clears the running flag at once; the window ends only after the scan thread has
        // finished, and shows no summary.
        EXPECT_EQ(dialog_.context().running.load(), 0);
        EXPECT_TRUE(WaitFor([&] { return dialog_.Ending(); }, 60000));
        EXPECT_FALSE(dialog_.ScanThreadActive());
        EXPECT_EQ(Shown<QMessageBox>(), nullptr);  // the summary is not shown
        EXPECT_EQ(set.Everywhere(), set.Total());
    });
}

}  // namespace
