// Shared helpers of the window tests: waiting while Qt dispatches, modal
// dialogs closed from a timer, and pictures of windows.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/gui/Prompts.h"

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

// Closes the next modal window that opens, noting its title.
inline void CloseNextModal(QString* title) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            *title = modal->windowTitle();
            modal->close();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(5);
}

inline void SavePicture(QWidget* widget, const std::string& name) {
    widget->grab().save(QString::fromStdString(name + ".png"));
}

inline platform::Prompts::Answer Answer(int button, std::vector<std::string> paths = {},
                                        std::function<bool()> until = nullptr) {
    platform::Prompts::Answer answer;
    answer.button = button;
    answer.paths = std::move(paths);
    answer.until = std::move(until);
    return answer;
}

}  // namespace apptest
