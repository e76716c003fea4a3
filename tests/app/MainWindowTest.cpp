// The main window's frame: its idle look, system menu, about box, boxes
// across threads, and how it closes.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

#include "app/CAboutDlg.h"
#include "app/CkestrelSortDlg.h"
#include "core/ScanWorker.h"
#include "res/Resources.h"
#include "tests/app/AppTestSupport.h"

namespace {

using apptest::WaitFor;
using platform::Asked;
using platform::Prompts;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prompts::Reset();
        dialog_.Open();
    }
    void TearDown() override {
        EXPECT_FALSE(Prompts::HasQueuedAnswers());
        Prompts::Reset();
    }
    CkestrelSortDlg dialog_;
};

TEST_F(MainWindowTest, OpensInTheIdleLookOfItsTemplate) {
    EXPECT_EQ(dialog_.windowTitle().toStdString(), "FarloKR720监控通道合并工具 - Tessaly");
    const auto& units = dialog_.units();
    EXPECT_EQ(dialog_.width(), units.ToX(320));
    EXPECT_EQ(dialog_.height(), units.ToY(200));
    const struct {
        int id;
        const char* text;
        bool visible;
        bool enabled;
    } expected[] = {
        {res::IDC_ADD_SAMPLES, "添加样本文件", true, true},
        {res::IDC_BROWSE_SCAN_DIR, "选择扫描目录", true, true},
        {res::IDC_BROWSE_RESULT_DIR, "选择结果目录", true, true},
        {res::IDC_START_STOP, "开始扫描", true, true},
        {res::IDC_SCAN_DIR, "", true, true},
        {res::IDC_RESULT_DIR, "", true, true},
        {res::IDC_SAMPLE_LIST, "", true, true},
        {res::IDC_DELETE_SAMPLE, "删除样本文件", false, false},
        {res::IDC_PROGRESS, "", false, true},
        {res::IDC_PREVIEW, "VIDEO", true, true},
    };
    for (const auto& c : expected) {
        SCOPED_TRACE(c.id);
        QWidget* widget = dialog_.ItemWidget(c.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->isVisible(), c.visible);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        EXPECT_EQ(text.toStdString(), c.text);
    }
    // Every control stands at its template's place, in dialog units.
    for (const auto& control : res::MainDialogTemplate().controls) {
        if (control.id <= 0) continue;
        SCOPED_TRACE(control.id);
        const QRect geometry = dialog_.ItemWidget(control.id)->geometry();
        EXPECT_EQ(geometry, QRect(units.ToX(control.x), units.ToY(control.y),
                                  units.ToX(control.width), units.ToY(control.height)));
    }
    EXPECT_TRUE(dialog_.ItemAs<QPushButton>(res::IDC_START_STOP)->isDefault());
    EXPECT_TRUE(dialog_.ItemAs<QLineEdit>(res::IDC_SCAN_DIR)->isReadOnly());
    EXPECT_EQ(dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST)->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(dialog_.context().previewWindow, dialog_.Item(res::IDC_PREVIEW));
    EXPECT_EQ(dialog_.context().mainWindow, dialog_.Handle());
    apptest::SavePicture(&dialog_, "main-window-idle");
}

TEST_F(MainWindowTest, TabOrderIsTemplateOrder) {
    std::vector<int> order;
    QWidget* first = dialog_.ItemWidget(res::IDC_ADD_SAMPLES);
    QWidget* widget = first;
    do {
        for (const auto& control : res::MainDialogTemplate().controls) {
            if (control.id > 0 && dialog_.ItemWidget(control.id) == widget &&
                widget->focusPolicy() & Qt::TabFocus && widget->isVisible()) {
                order.push_back(control.id);
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != first);
    EXPECT_EQ(order,
              (std::vector<int>{res::IDC_ADD_SAMPLES, res::IDC_BROWSE_SCAN_DIR,
                                res::IDC_BROWSE_RESULT_DIR, res::IDC_START_STOP, res::IDC_SCAN_DIR,
                                res::IDC_RESULT_DIR, res::IDC_SAMPLE_LIST}));
}

TEST_F(MainWindowTest, ResizingMovesNoControl) {
    const QRect before = dialog_.ItemWidget(res::IDC_START_STOP)->geometry();
    dialog_.resize(dialog_.width() + 200, dialog_.height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(dialog_.ItemWidget(res::IDC_START_STOP)->geometry(), before);
}

TEST_F(MainWindowTest, SystemMenuEndsWithTheAboutItem) {
    const QList<QAction*> actions = dialog_.SystemMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text().toStdString(), "关闭(&C)");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text().toStdString(), "关于 kestrelSort(&A)...");
}

TEST_F(MainWindowTest, SystemCommandsOpenTheAboutBox) {
    for (platform::WParam id = 0x10; id <= 0x1F; ++id) {
        SCOPED_TRACE(id);
        QString title;
        apptest::CloseNextModal(&title);
        platform::SendMessage(dialog_.Handle(), platform::WM_SYSCOMMAND, id, 0);
        EXPECT_EQ(title.toStdString(), "关于 kestrelSort");
    }
    // Other commands go to default processing and open nothing.
    for (platform::WParam id : {0x00u, 0x20u, 0xF020u}) {
        platform::SendMessage(dialog_.Handle(), platform::WM_SYSCOMMAND, id, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(Prompts::AskedSoFar().empty());
}

TEST_F(MainWindowTest, AboutBoxPicture) {
    CAboutDlg about(&dialog_);
    about.Open();
    const auto& controls = res::AboutDialogTemplate().controls;
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[1].text, "kestrelSort，1.1 版");
    EXPECT_EQ(about.windowTitle().toStdString(), "关于 kestrelSort");
    apptest::SavePicture(&about, "about-box");
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_TRUE(about.Ending());
    EXPECT_EQ(about.result(), platform::IDOK);
}

TEST_F(MainWindowTest, SendFromAnotherThreadIsServedWhileABoxIsOpen) {
    std::atomic<bool> sent{false};
    std::thread worker;
    // The box stays "open" until the worker's send has been handled.
    Prompts::QueueAnswer(apptest::Answer(platform::IDOK, {}, [&] { return sent.load(); }));
    worker = std::thread([&] {
        const std::int32_t range[2] = {0, 10};
        platform::SendMessage(dialog_.Handle(), core::WM_SCAN_PROGRESS, core::SCAN_PROGRESS_RANGE,
                              reinterpret_cast<platform::LParam>(range));
        platform::SendMessage(dialog_.Handle(), core::WM_SCAN_PROGRESS, core::SCAN_PROGRESS_POS, 7);
        sent = true;
    });
    EXPECT_EQ(platform::MessageBox(dialog_.Handle(), "text", "kestrelSort", platform::MB_OK),
              platform::IDOK);
    worker.join();
    EXPECT_EQ(dialog_.ItemAs<QProgressBar>(res::IDC_PROGRESS)->value(), 7);
}

TEST_F(MainWindowTest, BoxAskedFromAnotherThreadIsShownByTheWindow) {
    Prompts::QueueButton(platform::IDYES);
    std::atomic<int> answer{0};
    std::thread::id shownOn;
    std::thread worker([&] {
        answer =
            platform::MessageBox(dialog_.Handle(), "question", "kestrelSort", platform::MB_YESNO);
    });
    EXPECT_TRUE(WaitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), platform::IDYES);
    ASSERT_EQ(Prompts::AskedSoFar().size(), 1u);
    const Asked& asked = Prompts::AskedSoFar()[0];
    EXPECT_EQ(asked.text, "question");
    EXPECT_EQ(asked.caption, "kestrelSort");
    EXPECT_EQ(asked.icon, platform::MB_ICONQUESTION);
}

TEST_F(MainWindowTest, EnterPressesStartUnlessAnotherButtonHasTheFocus) {
    Prompts::QueueButton(platform::IDOK);
    QTest::keyClick(&dialog_, Qt::Key_Return);
    ASSERT_EQ(Prompts::AskedSoFar().size(), 1u);
    EXPECT_EQ(Prompts::AskedSoFar()[0].text, "请添加样本样本文件");

    Prompts::QueueAnswer(apptest::Answer(platform::IDCANCEL));
    dialog_.ItemWidget(res::IDC_ADD_SAMPLES)->setFocus();
    QTest::keyClick(dialog_.ItemWidget(res::IDC_ADD_SAMPLES), Qt::Key_Return);
    ASSERT_EQ(Prompts::AskedSoFar().size(), 2u);
    EXPECT_EQ(Prompts::AskedSoFar()[1].kind, Asked::Kind::OpenFiles);
}

TEST_F(MainWindowTest, CloseAsksAndEscapeDoesNot) {
    Prompts::QueueButton(platform::IDNO);
    dialog_.close();
    EXPECT_FALSE(dialog_.Ending());
    EXPECT_TRUE(dialog_.isVisible());
    ASSERT_EQ(Prompts::AskedSoFar().size(), 1u);
    EXPECT_EQ(Prompts::AskedSoFar()[0].text, "是否确定退出？");
    EXPECT_EQ(Prompts::AskedSoFar()[0].type, platform::MB_YESNO);
    EXPECT_EQ(Prompts::AskedSoFar()[0].caption, "kestrelSort");

    Prompts::QueueButton(platform::IDYES);
    dialog_.close();
    EXPECT_TRUE(dialog_.Ending());
    EXPECT_EQ(dialog_.result(), platform::IDCANCEL);

    CkestrelSortDlg other;
    other.Open();
    Prompts::Reset();
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_TRUE(other.Ending());
    EXPECT_TRUE(Prompts::AskedSoFar().empty());
}

}  // namespace
