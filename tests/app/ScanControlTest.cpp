// The window's commands: samples, folders, start and stop, progress, and
// closing while a scan runs. Answers come through the prompts hook.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/CkestrelSortDlg.h"
#include "core/ScanWorker.h"
#include "res/Resources.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using apptest::Answer;
using apptest::WaitFor;
using platform::Asked;
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;
using platform::Prompts;
using Names = std::vector<std::string>;

// A scan thread under the test's control: it ends the scan the way the real
// one does (code 2, then the finished notice) once released.
std::atomic<bool> release{false};
std::atomic<int> started{0};

bool FakeScanThread(CkestrelSortDlg* dialog, std::thread* thread) {
    ++started;
    *thread = std::thread([dialog] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::SendMessage(dialog->Handle(), core::WM_SCAN_PROGRESS, core::SCAN_PROGRESS_DONE,
                              0);
        platform::PostMessage(dialog->Handle(), WM_SCAN_FINISHED, 0, 0);
    });
    return true;
}

bool NoThread(CkestrelSortDlg*, std::thread*) { return false; }

class ScanControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prompts::Reset();
        release = false;
        started = 0;
        dialog_.Open();
    }
    void TearDown() override {
        release = true;
        WaitFor([&] { return !dialog_.ScanThreadActive(); });
        EXPECT_FALSE(Prompts::HasQueuedAnswers());
        Prompts::Reset();
    }

    QPushButton* Button(int id) { return dialog_.ItemAs<QPushButton>(id); }
    std::string Caption() { return Button(res::IDC_START_STOP)->text().toStdString(); }
    std::string Field(int id) { return dialog_.ItemAs<QLineEdit>(id)->text().toStdString(); }
    QProgressBar* Progress() { return dialog_.ItemAs<QProgressBar>(res::IDC_PROGRESS); }
    QLabel* Preview() { return dialog_.ItemAs<QLabel>(res::IDC_PREVIEW); }

    void AddSamples(const Names& paths) {
        Prompts::QueueAnswer(Answer(IDOK, paths));
        Button(res::IDC_ADD_SAMPLES)->click();
    }
    void ChooseFolders(const std::string& scan, const std::string& result) {
        Prompts::QueueAnswer(Answer(IDOK, {scan}));
        Button(res::IDC_BROWSE_SCAN_DIR)->click();
        Prompts::QueueAnswer(Answer(IDOK, {result}));
        Button(res::IDC_BROWSE_RESULT_DIR)->click();
    }
    Names Labels() {
        Names labels;
        const auto* list = dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST);
        for (int i = 0; i < list->count(); ++i)
            labels.push_back(list->item(i)->text().toStdString());
        return labels;
    }
    bool IdleLook() {
        return Caption() == "开始扫描" && Button(res::IDC_ADD_SAMPLES)->isEnabled() &&
               Button(res::IDC_BROWSE_SCAN_DIR)->isEnabled() &&
               Button(res::IDC_BROWSE_RESULT_DIR)->isEnabled() && !Progress()->isVisible();
    }
    bool RunningLook() {
        return Caption() == "停止扫描" && !Button(res::IDC_ADD_SAMPLES)->isEnabled() &&
               !Button(res::IDC_BROWSE_SCAN_DIR)->isEnabled() &&
               !Button(res::IDC_BROWSE_RESULT_DIR)->isEnabled() && Progress()->isVisible() &&
               Button(res::IDC_START_STOP)->isEnabled();
    }
    // Starts a scan under the test's control.
    void StartFakeScan() {
        dialog_.SetThreadStarter(&FakeScanThread);
        AddSamples({"/rec/a.mp4"});
        ChooseFolders("/does/not/exist", "/also/missing");
        Button(res::IDC_START_STOP)->click();
        ASSERT_TRUE(RunningLook());
        ASSERT_EQ(dialog_.context().running.load(), 1);
    }
    void ClickStop(int answer) {
        Prompts::QueueButton(answer);
        Button(res::IDC_START_STOP)->click();
    }

    CkestrelSortDlg dialog_;
};

TEST_F(ScanControlTest, StartChecksInOrder) {
    dialog_.SetThreadStarter(&FakeScanThread);
    const struct {
        bool sample;
        const char* scan;
        const char* result;
        const char* text;
    } cases[] = {
        {false, "", "", "请添加样本样本文件"},   {false, "/scan", "/result", "请添加样本样本文件"},
        {true, "", "", "请选择要扫描目录"},      {true, "", "/result", "请选择要扫描目录"},
        {true, "/scan", "", "请选择要结果目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CkestrelSortDlg dialog;
        dialog.SetThreadStarter(&FakeScanThread);
        dialog.Open();
        Prompts::Reset();
        if (c.sample) dialog.context().samples.AddSample("/rec/a.mp4");
        dialog.ItemAs<QLineEdit>(res::IDC_SCAN_DIR)->setText(c.scan);
        dialog.ItemAs<QLineEdit>(res::IDC_RESULT_DIR)->setText(c.result);
        Prompts::QueueButton(IDOK);
        dialog.ItemAs<QPushButton>(res::IDC_START_STOP)->click();
        ASSERT_EQ(Prompts::AskedSoFar().size(), 1u);
        const Asked& asked = Prompts::AskedSoFar()[0];
        EXPECT_EQ(asked.text, c.text);
        EXPECT_EQ(asked.type, platform::MB_OK);
        EXPECT_EQ(asked.icon, platform::MB_ICONEXCLAMATION);
        EXPECT_EQ(asked.caption, "kestrelSort");
        EXPECT_EQ(dialog.ItemAs<QPushButton>(res::IDC_START_STOP)->text().toStdString(),
                  "开始扫描");
        EXPECT_EQ(dialog.context().running.load(), 0);
        EXPECT_FALSE(dialog.ScanThreadActive());
    }
    EXPECT_EQ(started.load(), 0);
}

TEST_F(ScanControlTest, StartWithAMissingFolderRunsAndEndsIdle) {
    StartFakeScan();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(dialog_.context().scanFolder, "/does/not/exist");
    EXPECT_EQ(dialog_.context().resultFolder, "/also/missing");
    release = true;
    EXPECT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }));
    EXPECT_TRUE(IdleLook());
}

TEST_F(ScanControlTest, ProgressCodes) {
    const std::int32_t range[2] = {0, 0};
    auto send = [&](platform::WParam code, platform::LParam value) {
        return platform::SendMessage(dialog_.Handle(), core::WM_SCAN_PROGRESS, code, value);
    };
    dialog_.SetScanControls(false);
    EXPECT_EQ(send(core::SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(range)), 1);
    EXPECT_EQ(Progress()->minimum(), 0);
    EXPECT_EQ(Progress()->maximum(), 0);
    EXPECT_EQ(Progress()->value(), 0);

    const std::int32_t wide[2] = {0, 40};
    send(core::SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(wide));
    EXPECT_EQ(send(core::SCAN_PROGRESS_POS, 17), 1);
    EXPECT_EQ(Progress()->value(), 17);
    EXPECT_EQ(send(7, 30), 1);
    EXPECT_EQ(Progress()->value(), 17);
    EXPECT_TRUE(RunningLook());

    Preview()->setPixmap(QPixmap(10, 10));
    EXPECT_EQ(send(core::SCAN_PROGRESS_DONE, 0), 1);
    EXPECT_TRUE(IdleLook());
    EXPECT_EQ(Preview()->text().toStdString(), "VIDEO");
    EXPECT_EQ(Progress()->value(), 17);  // kept until the next scan's range
}

TEST_F(ScanControlTest, StopAsksAndOnlyClearsTheFlag) {
    StartFakeScan();
    ClickStop(IDNO);
    EXPECT_EQ(Prompts::AskedSoFar().back().text, "是否确定停止扫描？");
    EXPECT_EQ(Prompts::AskedSoFar().back().type, platform::MB_YESNO);
    EXPECT_EQ(Prompts::AskedSoFar().back().icon, platform::MB_ICONQUESTION);
    EXPECT_EQ(dialog_.context().running.load(), 1);
    EXPECT_TRUE(RunningLook());

    ClickStop(IDYES);
    EXPECT_EQ(dialog_.context().running.load(), 0);
    EXPECT_TRUE(RunningLook());  // until code 2 arrives

    ClickStop(IDYES);  // asks again, never starts a second scan
    EXPECT_EQ(Prompts::AskedSoFar().back().text, "是否确定停止扫描？");
    EXPECT_EQ(started.load(), 1);

    release = true;
    EXPECT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }));
    EXPECT_TRUE(IdleLook());
}

TEST_F(ScanControlTest, YesAfterTheScanEndedOnlyClearsTheFlag) {
    StartFakeScan();
    // The question is still open when the scan ends.
    Prompts::QueueAnswer(Answer(IDYES, {}, [&] {
        release = true;
        return !dialog_.ScanThreadActive();
    }));
    Button(res::IDC_START_STOP)->click();
    EXPECT_EQ(dialog_.context().running.load(), 0);
    EXPECT_TRUE(IdleLook());
    EXPECT_EQ(started.load(), 1);
}

TEST_F(ScanControlTest, SamplesAndFolders) {
    Prompts::QueueAnswer(Answer(IDCANCEL));
    Button(res::IDC_ADD_SAMPLES)->click();
    EXPECT_TRUE(Labels().empty());
    EXPECT_EQ(dialog_.context().samples.SampleCounter(), 0);
    ASSERT_EQ(Prompts::AskedSoFar().size(), 1u);
    EXPECT_EQ(Prompts::AskedSoFar()[0].text, "添加样本文件(可按住‘Crrl’键多选)");

    AddSamples({"/r/c.mp4", "/r/a.mp4", "/r/b.mp4"});
    AddSamples({"/r/a.mp4", "/r/e.mp4"});
    std::vector<std::string> many;
    for (int i = 0; i < 7; ++i) many.push_back("/r/" + std::to_string(i) + ".mp4");
    AddSamples(many);
    const Names labels = Labels();
    ASSERT_EQ(labels.size(), 12u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], "样本-" + std::to_string(i + 1));
    }
    EXPECT_EQ(dialog_.context().samples.Paths()[3], "/r/a.mp4");
    EXPECT_EQ(dialog_.context().samples.Paths()[0], "/r/c.mp4");

    ChooseFolders("/first/scan", "/first/result");
    EXPECT_EQ(Field(res::IDC_SCAN_DIR), "/first/scan");
    EXPECT_EQ(Field(res::IDC_RESULT_DIR), "/first/result");
    EXPECT_EQ(dialog_.context().scanFolder, "");  // only a start takes the fields
    Prompts::QueueAnswer(Answer(IDCANCEL));
    Button(res::IDC_BROWSE_SCAN_DIR)->click();
    EXPECT_EQ(Field(res::IDC_SCAN_DIR), "/first/scan");
    const Asked& asked = Prompts::AskedSoFar().back();
    EXPECT_EQ(asked.kind, Asked::Kind::ChooseFolder);
    EXPECT_EQ(asked.text, "请选择扫描目录");
}

TEST_F(ScanControlTest, ThreadThatCannotStartReturnsToIdle) {
    dialog_.SetThreadStarter(&NoThread);
    AddSamples({"/rec/a.mp4"});
    ChooseFolders("/scan", "/result");
    Prompts::QueueButton(IDOK);
    Button(res::IDC_START_STOP)->click();
    EXPECT_TRUE(IdleLook());
    EXPECT_EQ(dialog_.context().running.load(), 0);
    EXPECT_FALSE(dialog_.ScanThreadActive());
    EXPECT_EQ(Prompts::AskedSoFar().back().kind, Asked::Kind::MessageBox);
}

TEST_F(ScanControlTest, CloseDuringAScan) {
    StartFakeScan();
    Prompts::QueueButton(IDNO);
    dialog_.close();
    EXPECT_FALSE(dialog_.Ending());
    EXPECT_EQ(dialog_.context().running.load(), 1);

    Prompts::QueueButton(IDYES);
    dialog_.close();
    EXPECT_EQ(dialog_.context().running.load(), 0);
    EXPECT_FALSE(dialog_.Ending());  // not before the scan thread has finished
    release = true;
    EXPECT_TRUE(WaitFor([&] { return dialog_.Ending(); }));
    EXPECT_FALSE(dialog_.ScanThreadActive());
}

TEST_F(ScanControlTest, EscapeDuringAScan) {
    StartFakeScan();
    QTest::keyClick(&dialog_, Qt::Key_Escape);
    EXPECT_EQ(dialog_.context().running.load(), 0);
    EXPECT_FALSE(dialog_.Ending());
    release = true;
    EXPECT_TRUE(WaitFor([&] { return dialog_.Ending(); }));
}

TEST_F(ScanControlTest, WholeScanThroughTheWindow) {
    fixtures::TempFolder root;
    const std::string scan = root / "scan";
    const std::string result = root / "result";
    ::mkdir(scan.c_str(), 0777);
    ::mkdir(result.c_str(), 0777);
    Names samples;
    for (int camera = 0; camera < 3; ++camera) {
        fixtures::RecordingPlan plan;
        plan.camera = camera;
        plan.moment = 90;
        samples.push_back(root / ("sample" + std::to_string(camera) + ".mp4"));
        fixtures::MustWriteRecording(samples.back(), plan);
    }
    const auto formats = fixtures::SupportedFormats();
    Names expected[3];
    for (int i = 0; i < 24; ++i) {
        fixtures::RecordingPlan plan = formats[static_cast<std::size_t>(i) % formats.size()];
        plan.camera = i % 3;
        plan.moment = i;
        const std::string name =
            "rec" + std::to_string(100 + i) + fixtures::ExtensionFor(plan.muxer);
        fixtures::MustWriteRecording(scan + "/" + name, plan);
        expected[plan.camera].push_back(name);
    }
    fixtures::WriteFile(scan + "/notes.txt", "decoy");
    AddSamples(samples);
    ChooseFolders(scan, result);

    // The summary is asked for once the window is idle again.
    bool idleAtSummary = false;
    std::string previewAtSummary;
    Prompts::QueueAnswer(Answer(IDOK, {}, [&] {
        idleAtSummary = IdleLook();
        previewAtSummary = Preview()->text().toStdString();
        return true;
    }));
    Button(res::IDC_START_STOP)->click();
    bool pictured = false;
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
    ASSERT_FALSE(Prompts::AskedSoFar().empty());
    const std::string summary = Prompts::AskedSoFar().back().text;
    EXPECT_EQ(summary.substr(0, summary.rfind("用时")),
              "扫描目录下共27个文件, 已扫描27个文件\n分离出24个文件, ");
    for (int camera = 0; camera < 3; ++camera) {
        std::sort(expected[camera].begin(), expected[camera].end());
        EXPECT_EQ(fixtures::ListFolder(result + "/样本-" + std::to_string(camera + 1)),
                  expected[camera]);
    }
    EXPECT_EQ(fixtures::ListFolder(scan), Names{"notes.txt"});
}

}  // namespace

namespace {

TEST_F(ScanControlTest, ProgressMovesOnWhileABoxOfTheWindowIsOpen) {
    fixtures::TempFolder root;
    const std::string scan = root / "scan";
    ::mkdir(scan.c_str(), 0777);
    fixtures::RecordingPlan plan;
    plan.width = 64;
    plan.height = 48;
    plan.frames = 1;
    fixtures::MustWriteRecording(root / "sample.mp4", plan);
    for (int i = 0; i < 200; ++i) {
        fixtures::MustWriteRecording(scan + "/r" + std::to_string(i) + ".mp4", plan);
    }
    AddSamples({root / "sample.mp4"});
    ChooseFolders(scan, root / "result");
    Button(res::IDC_START_STOP)->click();
    ASSERT_TRUE(WaitFor([&] { return Progress()->value() > 0; }));

    // The stop question stays open while the scan goes on; No leaves it be.
    const int atOpen = Progress()->value();
    int atClose = atOpen;
    Prompts::QueueAnswer(Answer(IDNO, {}, [&] {
        atClose = Progress()->value();
        return atClose >= atOpen + 20 || !dialog_.ScanThreadActive();
    }));
    Prompts::QueueButton(IDOK);  // the summary, whenever it comes
    Button(res::IDC_START_STOP)->click();
    EXPECT_GE(atClose, atOpen + 20);
    EXPECT_TRUE(WaitFor([&] { return !dialog_.ScanThreadActive(); }, 120000));
}

}  // namespace
