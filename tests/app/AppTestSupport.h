// The window tests' user: input goes in as the window system delivers it
// (to a top-level window at a position, so that hit-testing picks the
// control, or as keys to the window that has the focus), the main window
// runs the way the program runs it, and the toolkit's real dialogs are found
// and worked while they are open.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <string>

#include "app/CkestrelSortDlg.h"

namespace apptest {

// Dispatches until `done` holds or `ms` passes; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline QWindow* WindowOf(QWidget* widget) { return widget->window()->windowHandle(); }

// A click at the centre of `widget`, delivered to its top-level window.
inline void Click(QWidget* widget, Qt::KeyboardModifiers modifiers = {},
                  Qt::MouseButton button = Qt::LeftButton) {
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), button, modifiers,
                      widget->mapTo(top, widget->rect().center()));
}

inline void ClickAt(QWidget* top, QPoint position, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(top->windowHandle(), button, {}, position);
}

inline void Key(QWidget* top, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(top->window()->windowHandle(), key, modifiers);
}

// Types ASCII text into whatever has the focus in `top`.
inline void Type(QWidget* top, const std::string& text) {
    for (char c : text) QTest::keyClick(top->window()->windowHandle(), c);
}

// The visible top-level window of type T whose title is `title` (any when
// empty), or null.
template <typename T>
T* Shown(const std::string& title = std::string()) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* found = qobject_cast<T*>(widget);
        if (found != nullptr && found->isVisible() &&
            (title.empty() || found->windowTitle().toStdString() == title)) {
            return found;
        }
    }
    return nullptr;
}

// Acts on the next window of type T once it is shown. The action runs from
// the event loop, so it also runs while the caller sits in the modal loop
// that shows the window. The returned timer is gone once it has acted;
// delete it to stop waiting.
template <typename T>
QPointer<QTimer> WhenShown(std::function<void(T*)> act, const std::string& title = std::string()) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act, title] {
        T* window = Shown<T>(title);
        if (window == nullptr || !window->windowHandle() || !window->windowHandle()->isExposed()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        act(window);
    });
    poll->start(5);
    return poll;
}

// What a message box showed, and its answer by a click on a button.
struct BoxSeen {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool ownedByTheWindow = false;
    int shown = 0;
};

inline QPointer<QTimer> AnswerNextBox(BoxSeen* seen, QMessageBox::StandardButton button) {
    return WhenShown<QMessageBox>([seen, button](QMessageBox* box) {
        seen->text = box->text().toStdString();
        seen->caption = box->windowTitle().toStdString();
        seen->icon = box->icon();
        seen->ownedByTheWindow = box->parentWidget() != nullptr;
        ++seen->shown;
        Click(box->button(button));
    });
}

// Types a path into a file dialog's name field and confirms it with Enter.
inline void TypeIntoFileDialog(QFileDialog* dialog, const std::string& path) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    Click(field);
    Type(dialog, path);
    // The first Enter may only take the name completion's choice, as it
    // does for a user; the next one confirms.
    for (int i = 0; i < 3 && dialog->isVisible(); ++i) {
        Key(dialog, Qt::Key_Return);
        QApplication::processEvents();
    }
}

// Runs the main window as the program does, with `user` acting from inside
// its loop. When `user` returns the window is ended with Escape, the way a
// user ends it.
inline void RunWindow(CkestrelSortDlg& dialog, const std::function<void()>& user) {
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(&dialog)) ADD_FAILURE() << "the window was not shown";
        user();
        if (!dialog.Ending()) {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            Key(&dialog, Qt::Key_Escape);
        }
        if (!WaitFor([&] { return dialog.Ending(); }, 120000)) {
            ADD_FAILURE() << "the window did not end";
            dialog.EndDialog(platform::IDCANCEL);
        }
    });
    dialog.DoModal();
}

// Saves a picture of `widget` as NAME.png in the build's test-pictures
// folder, never in the source tree.
inline void SavePicture(QWidget* widget, const std::string& name) {
    const QString folder = QStringLiteral(KESTREL_TEST_PICTURES);
    QDir().mkpath(folder);
    widget->grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace apptest
