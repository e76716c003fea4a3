// The main window's frame: its idle look, system menu, about box, boxes
// across threads, and how it closes.
#include <gtest/gtest.h>
#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/CAboutDlg.h"
#include "app/CkestrelSortDlg.h"
#include "app/ScanWorker.h"
#include "app/WindowScanReport.h"
#include "core/Scan.h"
#include "core/rules/RuleRegistry.h"
#include "platform/Paths.h"
#include "platform/gui/FileDateDelegate.h"
#include "res/Resources.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using apptest::BoxSeen;
using apptest::Click;
using apptest::RunWindow;
using apptest::Shown;
using apptest::WaitFor;
using apptest::WhenShown;

// Each test gets a fresh window, built before the test and destroyed after it. The window must run
// through RunWindow before clicks or keys can reach it, because input goes to its window handle,
// which exists only while it is shown.
class MainWindowTest : public ::testing::Test {
protected:
    // Returns a point in the window's pixels that lies on the group box itself, beside 添加样本文件.
    // Right-clicking there reaches the window's system menu rather than a control. The 95 and 112
    // are template units, and units() turns them into pixels, so the point follows the layout at
    // any font scale.
    QPoint Background() {
        // Inside the group box, beside 添加样本文件: no control of its own.
        const auto& units = dialog_.units();
        return QPoint(units.ToX(95), units.ToY(112));
    }
    CkestrelSortDlg dialog_;
};

// Checks the idle window against its template: title, size, each control's text and state, how the
// controls lie, the default button, and the handles kept in context(). An ASSERT that fails
// returns from the lambda, and RunWindow still ends the window afterwards.
TEST_F(MainWindowTest, OpensInTheIdleLookOfItsTemplate) {
    RunWindow(dialog_, [&] {
        EXPECT_EQ(dialog_.windowTitle().toStdString(), "FarloKR720监控通道合并工具 - Tessaly");
        const auto& units = dialog_.units();
        // 320 and 200 are template units. Comparing them through ToX and ToY keeps the check true
        // whatever pixel size a unit has.
        EXPECT_EQ(dialog_.width(), units.ToX(320));
        EXPECT_EQ(dialog_.height(), units.ToY(200));
        // The idle look: 删除样本文件 is hidden and disabled, the progress bar is hidden but enabled,
        // and the preview is a label reading VIDEO.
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
            // A widget that is not a button, edit or label leaves `text` empty, so it can only
            // match a row whose expected text is "".
            QString text;
            if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
            if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
            EXPECT_EQ(text.toStdString(), c.text);
        }
        // The controls lie as a user sees them laid out: all within the
        // window, none over another, the sample list, its buttons and the
        // preview inside the group box, each folder's field on its button's
        // row to the left of it, and start under the folder rows.
        const QRect window = dialog_.rect();
        // findChild returns the first group box it finds. The containment checks below take it to
        // be the one framing the sample controls.
        QGroupBox* group = dialog_.findChild<QGroupBox*>();
        ASSERT_NE(group, nullptr);
        std::vector<std::pair<int, QRect>> placed;
        // Only controls with a positive id are gathered, so the rest of the template is never
        // checked for overlap against what it frames.
        for (const auto& control : res::MainDialogTemplate().controls) {
            if (control.id <= 0) continue;
            placed.emplace_back(control.id, dialog_.ItemWidget(control.id)->geometry());
        }
        // Each pair is compared once, because j starts at i + 1. Ten gathered controls, for
        // example, give 45 overlap checks.
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(placed[i].first);
            EXPECT_TRUE(window.contains(placed[i].second)) << placed[i].second.x();
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                EXPECT_FALSE(placed[i].second.intersects(placed[j].second)) << placed[j].first;
            }
        }
        // Each of these four controls must lie wholly inside the group box's rectangle.
        for (const int inside : {res::IDC_SAMPLE_LIST, res::IDC_ADD_SAMPLES, res::IDC_DELETE_SAMPLE,
                                 res::IDC_PREVIEW}) {
            SCOPED_TRACE(inside);
            EXPECT_TRUE(group->geometry().contains(dialog_.ItemWidget(inside)->geometry()));
        }
        // Two things must hold for a field and its button. Their vertical centres must be within 3
        // pixels of each other, and the field's right edge must lie strictly left of the button's
        // left edge. The button's rectangle is returned for the row-order checks that follow.
        const auto row = [&](int field, int button) {
            const QRect f = dialog_.ItemWidget(field)->geometry();
            const QRect b = dialog_.ItemWidget(button)->geometry();
            EXPECT_LE(std::abs(f.center().y() - b.center().y()), 3) << field;
            EXPECT_LT(f.right(), b.left()) << field;
            return b;
        };
        const QRect scanButton = row(res::IDC_SCAN_DIR, res::IDC_BROWSE_SCAN_DIR);
        const QRect resultButton = row(res::IDC_RESULT_DIR, res::IDC_BROWSE_RESULT_DIR);
        const QRect start = dialog_.ItemWidget(res::IDC_START_STOP)->geometry();
        // Strict comparisons: the group box ends above the scan row, the scan row ends above the
        // result row, and the result row ends above 开始扫描.
        EXPECT_LT(group->geometry().bottom(), scanButton.top());
        EXPECT_LT(scanButton.bottom(), resultButton.top());
        EXPECT_LT(resultButton.bottom(), start.top());
        EXPECT_EQ(start.left(), resultButton.left());
        // 开始扫描 is the default button whenever no other button has the focus.
        Click(dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST)->viewport());
        EXPECT_TRUE(dialog_.ItemAs<QPushButton>(res::IDC_START_STOP)->isDefault());
        EXPECT_TRUE(dialog_.ItemAs<QLineEdit>(res::IDC_SCAN_DIR)->isReadOnly());
        EXPECT_EQ(dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST)->verticalScrollBarPolicy(),
                  Qt::ScrollBarAlwaysOn);
        // Code working from context() reaches the preview and the window through these handles, so
        // they must be the very items the window shows.
        EXPECT_EQ(dialog_.context().previewWindow, dialog_.Item(res::IDC_PREVIEW));
        EXPECT_EQ(dialog_.context().mainWindow, dialog_.Handle());
        apptest::SavePicture(&dialog_, "main-window-idle");
    });
}

// Walks Qt's focus chain, which is circular, from 添加样本文件 until it comes back there. Each widget in
// the chain is looked up in the template. Only visible, tab-focusable controls are kept, so the
// hidden delete button and anything that takes no tab focus drop out.
TEST_F(MainWindowTest, TabOrderIsTemplateOrder) {
    RunWindow(dialog_, [&] {
        std::vector<int> order;
        QWidget* first = dialog_.ItemWidget(res::IDC_ADD_SAMPLES);
        QWidget* widget = first;
        do {
            for (const auto& control : res::MainDialogTemplate().controls) {
                // `&` binds tighter than `&&`, so this tests the TabFocus bit of the widget's
                // policy.
                if (control.id > 0 && dialog_.ItemWidget(control.id) == widget &&
                    widget->focusPolicy() & Qt::TabFocus && widget->isVisible()) {
                    order.push_back(control.id);
                }
            }
            widget = widget->nextInFocusChain();
        } while (widget != first);
        // The expected order puts the four buttons first, then the two folder fields, then the
        // list.
        EXPECT_EQ(order,
                  (std::vector<int>{res::IDC_ADD_SAMPLES, res::IDC_BROWSE_SCAN_DIR,
                                    res::IDC_BROWSE_RESULT_DIR, res::IDC_START_STOP,
                                    res::IDC_SCAN_DIR, res::IDC_RESULT_DIR, res::IDC_SAMPLE_LIST}));
    });
}

// Growing the window by 200 by 100 pixels must leave 开始扫描 exactly where it was, so the controls
// keep their template places and follow no layout.
TEST_F(MainWindowTest, ResizingMovesNoControl) {
    RunWindow(dialog_, [&] {
        const QRect before = dialog_.ItemWidget(res::IDC_START_STOP)->geometry();
        // processEvents lets the resize be delivered before the geometry is read again.
        dialog_.resize(dialog_.width() + 200, dialog_.height() + 100);
        QApplication::processEvents();
        EXPECT_EQ(dialog_.ItemWidget(res::IDC_START_STOP)->geometry(), before);
    });
}

// The menu holds exactly four actions: close, a separator, about, and the rule choice.
TEST_F(MainWindowTest, SystemMenuEndsWithTheAboutItemAndTheRuleChoice) {
    RunWindow(dialog_, [&] {
        const QList<QAction*> actions = dialog_.SystemMenu()->actions();
        ASSERT_EQ(actions.size(), 4);
        EXPECT_EQ(actions[0]->text().toStdString(), "关闭(&C)");
        EXPECT_TRUE(actions[1]->isSeparator());
        EXPECT_EQ(actions[2]->text().toStdString(), "关于 kestrelSort(&A)...");
        // The rule item's text is built from the recommended rule's own name, so it follows
        // whatever that rule reports.
        EXPECT_EQ(actions[3]->text().toStdString(),
                  std::string("用推荐的匹配规则（") + core::RecommendedRule().Name() + "）(&R)");
        // The item is expected unchecked, which assumes the settings in place do not hold the
        // recommended choice.
        EXPECT_TRUE(actions[3]->isCheckable());
        EXPECT_FALSE(actions[3]->isChecked());
    });
}

// What the user's settings hold decides the item's mark when the window
// opens; only the program's own words check it. Choosing the item turns it
// over and is kept for the next window.
TEST(RuleChoiceTest, TheItemShowsWhatTheSettingsKeep) {
    // The settings file lies under XDG_CONFIG_HOME, so the test environment must set that
    // variable.
    const std::string file =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/kestrelSort/kestrelSort.conf";
    // A null `contents` means no file at all. Only a file holding exactly one `rule=recommended`
    // line checks the item. A repeated line, a space in place of '=', another value, or bytes that
    // form no setting all leave it unchecked.
    const struct {
        const char* contents;
        bool checked;
    } cases[] = {
        {nullptr, false},
        {"rule=recommended\n", true},
        {"rule=window\n", false},
        {"rule=census\n", false},  // a rule's name is not the choice
        {"rule=recommended\nrule=recommended\n", false},
        {"rule recommended\n", false},
        {"\x01\x02garbage", false},
    };
    // Each case starts by removing the previous case's file; unlink failing when there is none is
    // ignored. The mkdir also fails harmlessly once the folder exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "no file");
        ::unlink(file.c_str());
        if (c.contents) {
            ::mkdir(platform::ParentFolder(file).c_str(), 0700);
            fixtures::WriteFile(file, c.contents);
        }
        // A new window for each case, because the item's mark is taken from the settings when the
        // window opens.
        CkestrelSortDlg dialog;
        RunWindow(dialog, [&] {
            QAction* item = dialog.SystemMenu()->actions().back();
            // Both the menu's action and the lookup by IDM_RECOMMENDED_RULE must show the same
            // mark.
            EXPECT_EQ(item->isChecked(), c.checked);
            EXPECT_EQ(dialog.SystemMenuItemChecked(res::IDM_RECOMMENDED_RULE), c.checked);
        });
    }
    // This loop starts from the last case's file, which leaves the item unchecked. The first
    // pass's trigger checks it, and the second pass's trigger unchecks it again. That is why the
    // expected states run true, then false.
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        {
            // This window lives in its own block, so it has ended and is destroyed before `next`
            // opens and reads what was kept.
            CkestrelSortDlg dialog;
            RunWindow(dialog, [&] {
                QAction* item = dialog.SystemMenu()->actions().back();
                // trigger() flips a checkable action and emits triggered.
                item->trigger();  // as a click on it does
                EXPECT_EQ(item->isChecked(), checked);
            });
        }
        // A second window opened after the choice; its mark must show the state the previous
        // window left.
        CkestrelSortDlg next;
        RunWindow(next, [&] {
            EXPECT_EQ(next.SystemMenuItemChecked(res::IDM_RECOMMENDED_RULE), checked);
        });
    }
    ::unlink(file.c_str());
}

// Checks that clicks on the controls inside the group box reach those controls, not the frame. It
// then checks that the file dialog opened by 添加样本文件 belongs to the main window and blocks it.
TEST_F(MainWindowTest, ClicksReachTheControlsInsideTheGroupBox) {
    RunWindow(dialog_, [&] {
        // The group box frames the list and 添加样本文件; a click on them must
        // reach them, not the frame.
        auto* list = dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST);
        // Two items give the list rows to click on; they are cleared at the end of the step.
        list->addItem(QStringLiteral("样本-1"));
        list->addItem(QStringLiteral("样本-2"));
        Click(list->viewport());
        EXPECT_TRUE(list->hasFocus());
        bool opened = false;
        WhenShown<QFileDialog>([&](QFileDialog* files) {
            opened = true;
            EXPECT_EQ(files->parentWidget(), &dialog_);
            EXPECT_TRUE(files->isModal());
            // Modal to the main window: a click there does nothing.
            BoxSeen none;
            // The box answerer is kept as a QPointer and deleted once the wait is over. Otherwise
            // its timer would stay armed and answer a box from a later step. Deleting a null
            // pointer does nothing, so the delete holds even if the answerer has already acted.
            QPointer<QTimer> guard = apptest::AnswerNextBox(&none, QMessageBox::Ok);
            // While the file dialog is modal, this click must not reach 开始扫描. A box count of zero
            // after 100 ms is taken as proof.
            Click(dialog_.ItemWidget(res::IDC_START_STOP));
            QTest::qWait(100);
            EXPECT_EQ(none.shown, 0);
            delete guard.data();
            apptest::Key(files, Qt::Key_Escape);
        });
        // The click opens the file dialog in its own modal loop. The WhenShown action runs inside
        // that loop, and the click returns only after Escape closes the dialog, so `opened` is
        // settled by then.
        Click(dialog_.ItemWidget(res::IDC_ADD_SAMPLES));
        EXPECT_TRUE(opened);
        list->clear();
    });
}

// The file dialog's list: every column but the name as wide as what it
// shows, and every column in the program's language, dates included.
TEST_F(MainWindowTest, TheFileDialogsColumnsFitAndSpeakChinese) {
    // One 30000-byte recording and three 3000-byte raw streams. The names mix the case of their
    // extensions (H265, h264) and include a bare .264.
    fixtures::TempFolder folder;
    fixtures::WriteFile(folder / "camera1-sample.mp4", std::string(30000, 'x'));
    // Raw streams as recorders export them are recordings, not unknown files.
    const std::pair<const char*, const char*> rawStreams[] = {
        {"raw.h264", "H.264 视频"}, {"raw.H265", "H.265 视频"}, {"raw.264", "H.264 视频"}};
    for (const auto& [name, type] : rawStreams) {
        fixtures::WriteFile(folder / name, std::string(3000, 'x'));
    }
    RunWindow(dialog_, [&] {
        bool checked = false;
        // Typing the folder with a trailing '/' and pressing Return makes the dialog enter that
        // folder rather than accept a file.
        WhenShown<QFileDialog>([&](QFileDialog* files) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            Click(name);
            apptest::Type(files, folder.path() + "/");
            apptest::Key(files, Qt::Key_Return);
            auto* list = files->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(list, nullptr);
            QAbstractItemModel* model = list->model();
            QModelIndex row;
            // The file system model fills in its rows and columns asynchronously. The wait ends
            // when the first row has text in column 3. In name order 'c' sorts before 'r', so that
            // row is camera1-sample.mp4, the file whose modification time is read below.
            EXPECT_TRUE(WaitFor([&] {
                const QModelIndex root = list->rootIndex();
                if (model->rowCount(root) == 0) return false;
                row = model->index(0, 0, root);
                return model->data(row.siblingAtColumn(3)).toString().size() > 0;
            }));
            QTest::qWait(100);
            const QDateTime modified =
                QFileInfo(QString::fromStdString(folder / "camera1-sample.mp4")).lastModified();
            // Column 3 must be drawn by a FileDateDelegate. Its text must equal the China Chinese
            // locale's short format of the file's modification time.
            const auto* dates =
                dynamic_cast<const platform::FileDateDelegate*>(list->itemDelegateForColumn(3));
            ASSERT_NE(dates, nullptr);
            EXPECT_EQ(
                dates->DisplayedText(row.siblingAtColumn(3)),
                QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat));
            QHeaderView* header = list->header();
            // Columns 1 to 3 are checked. Each section must be at least as wide as its cell's size
            // hint, and each header title must contain no ASCII letter, so an untranslated title
            // fails.
            for (int column = 1; column < 4; ++column) {
                SCOPED_TRACE(column);
                const QString text = model->data(row.siblingAtColumn(column)).toString();
                // As wide as the view needs to draw it without cutting it.
                EXPECT_GE(header->sectionSize(column),
                          list->sizeHintForIndex(row.siblingAtColumn(column)).width())
                    << text.toStdString();
                const QString title = model->headerData(column, Qt::Horizontal).toString();
                EXPECT_FALSE(title.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                    << title.toStdString();
            }
            const QModelIndex root = list->rootIndex();
            // For each raw stream, the row with that name is found and its column 2 text is read.
            // A stream missing from the list leaves `shown` empty and fails the check.
            for (const auto& [name, type] : rawStreams) {
                SCOPED_TRACE(name);
                QString shown;
                for (int i = 0; i < model->rowCount(root); ++i) {
                    if (model->index(i, 0, root).data().toString() == QLatin1String(name)) {
                        shown = model->index(i, 2, root).data().toString();
                    }
                }
                EXPECT_EQ(shown.toStdString(), type);
            }
            checked = true;
            apptest::Key(files, Qt::Key_Escape);
            if (files->isVisible()) apptest::Key(files, Qt::Key_Escape);
        });
        Click(dialog_.ItemWidget(res::IDC_ADD_SAMPLES));
        EXPECT_TRUE(checked);
    });
}

// The window opens with the focus on 添加样本文件, so Space presses that button and opens the file
// dialog.
TEST_F(MainWindowTest, FocusStartsOnTheFirstControl) {
    RunWindow(dialog_, [&] {
        EXPECT_TRUE(dialog_.ItemWidget(res::IDC_ADD_SAMPLES)->hasFocus());
        // Space right after start presses 添加样本文件.
        bool opened = false;
        WhenShown<QFileDialog>([&](QFileDialog* files) {
            opened = true;
            apptest::Key(files, Qt::Key_Escape);
        });
        apptest::Key(&dialog_, Qt::Key_Space);
        EXPECT_TRUE(opened);
    });
}

// The focus is on the list, so Return goes to the default button. With no samples added, the box
// asks for sample files, and its text is compared exactly as the window writes it.
TEST_F(MainWindowTest, EnterPressesStartUnlessAnotherButtonHasTheFocus) {
    RunWindow(dialog_, [&] {
        // The list has the focus: Enter goes to the default button.
        Click(dialog_.ItemAs<QListWidget>(res::IDC_SAMPLE_LIST)->viewport());
        BoxSeen seen;
        apptest::AnswerNextBox(&seen, QMessageBox::Ok);
        // The box runs a modal loop inside this key press. AnswerNextBox closes it from there, so
        // `seen` is filled once the call returns.
        apptest::Key(&dialog_, Qt::Key_Return);
        EXPECT_EQ(seen.text, "请添加样本样本文件");
        EXPECT_EQ(seen.caption, "kestrelSort");
    });
}

// A right-click on the background opens the system menu, and its third action opens the about box
// as a child of the window. The test then checks that Alt+Space opens the same menu and that
// Escape closes only the menu.
TEST_F(MainWindowTest, SystemMenuByRightClickOpensTheAboutBox) {
    RunWindow(dialog_, [&] {
        apptest::ClickAt(&dialog_, Background(), Qt::RightButton);
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (menu = Shown<QMenu>()) != nullptr; }));
        // Index 2 is the about item, after close and the separator, as
        // SystemMenuEndsWithTheAboutItemAndTheRuleChoice fixes.
        QAction* about = menu->actions()[2];
        std::string title;
        std::string version;
        // The title filter keeps this action from catching some other QDialog. The version is read
        // from the label whose text starts with the program's name.
        WhenShown<QDialog>(
            [&](QDialog* box) {
                title = box->windowTitle().toStdString();
                EXPECT_EQ(box->parentWidget(), &dialog_);
                for (auto* label : box->findChildren<QLabel*>()) {
                    if (label->text().startsWith(QStringLiteral("kestrelSort")))
                        version = label->text().toStdString();
                }
                apptest::SavePicture(box, "about-box");
                Click(box->findChild<QPushButton*>());
            },
            "关于 kestrelSort");
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                          menu->actionGeometry(about).center());
        EXPECT_EQ(title, "关于 kestrelSort");
        EXPECT_EQ(version, "kestrelSort，1.1 版");

        // Alt+Space opens the same menu, even with a button focused; Escape
        // closes only the menu. (The window manager gives the window back
        // the keyboard when the about box has gone.)
        dialog_.activateWindow();
        // The about box held the keyboard, so the test waits for the window to be active again
        // before Alt+Space can reach it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
        ASSERT_TRUE(dialog_.ItemWidget(res::IDC_ADD_SAMPLES)->hasFocus());
        // The focus is on a button here, so this shows that Alt+Space opens the system menu even
        // with a button focused.
        apptest::Key(&dialog_, Qt::Key_Space, Qt::AltModifier);
        ASSERT_TRUE(WaitFor([&] { return Shown<QMenu>() != nullptr; }));
        apptest::Key(Shown<QMenu>(), Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return Shown<QMenu>() == nullptr; }));
        // Escape went to the menu, so the window itself must not be ending.
        EXPECT_FALSE(dialog_.Ending());
    });
}

// The folder field's context menu must carry no English item text, and some item must start with
// 复制.
TEST_F(MainWindowTest, EditFieldMenuSpeaksChinese) {
    RunWindow(dialog_, [&] {
        QWidget* field = dialog_.ItemWidget(res::IDC_SCAN_DIR);
        // The menu opens with its own event loop. The click returns at once, and the menu is then
        // found by WaitFor.
        Click(field, {}, Qt::RightButton);
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (menu = Shown<QMenu>()) != nullptr; }));
        std::vector<std::string> items;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) items.push_back(action->text().toStdString());
        }
        apptest::Key(menu, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return Shown<QMenu>() == nullptr; }));
        ASSERT_FALSE(items.empty());
        for (const std::string& item : items) {
            EXPECT_EQ(item.find("Copy"), std::string::npos) << item;
            EXPECT_EQ(item.find("Select All"), std::string::npos) << item;
        }
        // rfind with a start position of 0 matches only at position 0, so this tests that the item
        // starts with 复制.
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const std::string& item) {
            return item.rfind("复制", 0) == 0;
        }));
    });
}

// Each WM_SYSCOMMAND value from 0x10 through 0x1F, sixteen in all, must open the about box. The
// values 0x00, 0x20 and 0xF020 must open nothing.
TEST_F(MainWindowTest, SystemCommandsOpenTheAboutBox) {
    RunWindow(dialog_, [&] {
        // SendMessage returns only after the command has run, including the about box's modal
        // loop, so `title` is set by then.
        for (platform::WParam id = 0x10; id <= 0x1F; ++id) {
            SCOPED_TRACE(id);
            std::string title;
            WhenShown<QDialog>(
                [&](QDialog* box) {
                    title = box->windowTitle().toStdString();
                    Click(box->findChild<QPushButton*>());
                },
                "关于 kestrelSort");
            platform::SendMessage(dialog_.Handle(), platform::WM_SYSCOMMAND, id, 0);
            EXPECT_EQ(title, "关于 kestrelSort");
        }
        // Other commands go to default processing and open nothing.
        for (platform::WParam id : {0x00u, 0x20u, 0xF020u}) {
            // After each send no modal widget may remain, which means no box was opened.
            platform::SendMessage(dialog_.Handle(), platform::WM_SYSCOMMAND, id, 0);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    });
}

// A worker thread asks for the preview's screen rectangle while the main thread is blocked in
// join. The answer must therefore come without the main thread's event loop, and it must follow
// the window when it moves.
TEST_F(MainWindowTest, AnotherThreadSeesWhereThePreviewLies) {
    RunWindow(dialog_, [&] {
        QWidget* preview = dialog_.ItemWidget(res::IDC_PREVIEW);
        // The rectangle is filled on the worker and read here only after join has returned.
        auto placeSeenByAWorker = [&] {
            platform::Rect rect;
            std::thread worker([&] { GetWindowRect(dialog_.Item(res::IDC_PREVIEW), &rect); });
            worker.join();  // no round trip to this thread: it answers while we wait
            return rect;
        };
        // Two window positions are tried, so a rectangle taken once and never updated would fail
        // at the second.
        for (const QPoint to : {QPoint(40, 30), QPoint(300, 200)}) {
            dialog_.window()->move(to);
            // Moving the window goes through the window system, so the test waits until the window
            // reports the new position.
            ASSERT_TRUE(WaitFor([&] { return dialog_.window()->pos() == to; }));
            const QPoint origin = preview->mapToGlobal(QPoint(0, 0));
            const platform::Rect rect = placeSeenByAWorker();
            // left and top are screen coordinates of the preview's corner. right − left and bottom
            // − top are its pixel width and height; at (40, 30), for example, left is the
            // preview's global x.
            EXPECT_EQ(rect.left, origin.x());
            EXPECT_EQ(rect.top, origin.y());
            EXPECT_EQ(rect.right - rect.left, preview->width());
            EXPECT_EQ(rect.bottom - rect.top, preview->height());
        }
    });
}

// A box opened on the main thread must still serve SendMessage calls from another thread while it
// is open. The box's action keeps it open until both sends have returned.
TEST_F(MainWindowTest, SendFromAnotherThreadIsServedWhileABoxIsOpen) {
    RunWindow(dialog_, [&] {
        std::atomic<bool> sent{false};
        std::thread worker;
        // The box stays open until the worker's sends have been handled.
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            // The range array lives on the worker's stack. Its address passes as the LParam and is
            // used during the SendMessage call that carries it.
            worker = std::thread([&] {
                const std::int32_t range[2] = {0, 10};
                platform::SendMessage(dialog_.Handle(), app::WM_SCAN_PROGRESS,
                                      app::SCAN_PROGRESS_RANGE,
                                      reinterpret_cast<platform::LParam>(range));
                // The worker first sets the range to 0 through 10, then the position to 7.
                platform::SendMessage(dialog_.Handle(), app::WM_SCAN_PROGRESS,
                                      app::SCAN_PROGRESS_POS, 7);
                // `sent` is set only after both sends have returned, and each send returns only
                // once the window has handled it.
                sent = true;
            });
            EXPECT_TRUE(WaitFor([&] { return sent.load(); }));
            Click(box->button(QMessageBox::Ok));
        });
        // The main thread sits in this box's modal loop. The sends can therefore be served only
        // from within that loop.
        EXPECT_EQ(platform::MessageBox(dialog_.Handle(), "text", "kestrelSort", platform::MB_OK),
                  platform::IDOK);
        // The worker is joined only after the box has closed. It was started inside the box's
        // action, so it must not be left running.
        worker.join();
        EXPECT_TRUE(
            WaitFor([&] { return dialog_.ItemAs<QProgressBar>(res::IDC_PROGRESS)->value() == 7; }));
    });
}

// A MessageBox asked for from a worker thread must be shown by the main window, parented to it,
// with a question icon for MB_YESNO. The answer must be returned to the worker.
TEST_F(MainWindowTest, BoxAskedFromAnotherThreadIsShownByTheWindow) {
    RunWindow(dialog_, [&] {
        BoxSeen seen;
        apptest::AnswerNextBox(&seen, QMessageBox::Yes);
        // 0 marks "no answer yet"; the wait below ends once MessageBox returns a nonzero answer
        // such as IDYES.
        std::atomic<int> answer{0};
        std::thread worker([&] {
            answer = platform::MessageBox(dialog_.Handle(), "question", "kestrelSort",
                                          platform::MB_YESNO);
        });
        EXPECT_TRUE(WaitFor([&] { return answer.load() != 0; }));
        worker.join();
        EXPECT_EQ(answer.load(), platform::IDYES);
        EXPECT_EQ(seen.text, "question");
        EXPECT_EQ(seen.caption, "kestrelSort");
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        // ownedByTheWindow is true when the box has any parent widget.
        EXPECT_TRUE(seen.ownedByTheWindow);
    });
}

// A box with short text must still be wide enough for its whole caption.
TEST_F(MainWindowTest, ShortBoxesShowTheirWholeCaption) {
    RunWindow(dialog_, [&] {
        int width = 0;
        int needed = 0;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            width = box->width();
            QFont bold = box->font();
            bold.setBold(true);
            // The caption's width is measured in a bold form of the box's font. The 100 pixels
            // added below leave room for the icon and the title bar's buttons.
            needed = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
            Click(box->button(QMessageBox::Ok));
        });
        platform::MessageBox(dialog_.Handle(), "请选择要扫描目录", "kestrelSort", platform::MB_OK);
        // Room for the caption, the window's icon and its title buttons.
        EXPECT_GE(width, needed + 100);
    });
}

// The close request asks whether to quit: No keeps the window open, and Yes ends it with IDCANCEL.
// Escape, on a separate window, ends it without asking.
TEST_F(MainWindowTest, CloseAsksAndEscapeDoesNot) {
    RunWindow(dialog_, [&] {
        BoxSeen no;
        apptest::AnswerNextBox(&no, QMessageBox::No);
        // The box's modal loop runs inside close(), so the answer is in `no` when close returns.
        dialog_.windowHandle()->close();  // as the window manager's close button asks
        EXPECT_FALSE(dialog_.Ending());
        EXPECT_TRUE(dialog_.isVisible());
        EXPECT_EQ(no.text, "是否确定退出？");
        EXPECT_EQ(no.caption, "kestrelSort");
        EXPECT_EQ(no.icon, QMessageBox::Question);

        BoxSeen yes;
        apptest::AnswerNextBox(&yes, QMessageBox::Yes);
        dialog_.windowHandle()->close();
        // Answering Yes ends the window with the same result as EndDialog(IDCANCEL).
        EXPECT_TRUE(dialog_.Ending());
        EXPECT_EQ(dialog_.result(), platform::IDCANCEL);
    });
    // A second window is needed because the first one has ended.
    CkestrelSortDlg other;
    RunWindow(other, [&] {
        BoxSeen none;
        // Kept as a QPointer so it can be deleted whether or not it acted. A box counted in `none`
        // would mean Escape asked before ending the window.
        QPointer<QTimer> guard = apptest::AnswerNextBox(&none, QMessageBox::Ok);
        apptest::Key(&other, Qt::Key_Escape);
        EXPECT_TRUE(other.Ending());
        EXPECT_EQ(none.shown, 0);
        delete guard.data();
    });
}

}  // namespace
