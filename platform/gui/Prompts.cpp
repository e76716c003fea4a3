#include "platform/gui/Prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <deque>

#include "platform/Window.h"

namespace platform {

namespace {

std::deque<Prompts::Answer>& answers() {
    static std::deque<Prompts::Answer> queue;
    return queue;
}
std::vector<Asked>& asked() {
    static std::vector<Asked> list;
    return list;
}

// Dispatches, as a modal box would, until `until` holds.
void WaitDispatching(const std::function<bool()>& until) {
    if (!until) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (until()) loop.quit();
    });
    poll.start(1);
    if (!until()) loop.exec();
}

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

void Prompts::QueueAnswer(Answer answer) { answers().push_back(std::move(answer)); }

void Prompts::QueueButton(int button) {
    Answer answer;
    answer.button = button;
    QueueAnswer(answer);
}

bool Prompts::HasQueuedAnswers() { return !answers().empty(); }

const std::vector<Asked>& Prompts::AskedSoFar() { return asked(); }

void Prompts::Reset() {
    answers().clear();
    asked().clear();
}

void Prompts::Record(const Asked& what) { asked().push_back(what); }

bool Prompts::TakeAnswer(const Asked& what, Answer* answer) {
    Record(what);
    if (answers().empty()) return false;
    *answer = answers().front();
    answers().pop_front();
    WaitDispatching(answer->until);
    return true;
}

int ShowMessageBoxOn(QWidget* owner, const std::string& text, const std::string& caption,
                     unsigned type) {
    Asked what{Asked::Kind::MessageBox, text, caption, type, EffectiveIcon(type)};
    Prompts::Answer answer;
    if (Prompts::TakeAnswer(what, &answer)) return answer.button;

    QMessageBox box(owner);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(FromUtf8(caption));
    box.setText(FromUtf8(text));
    box.setIcon(what.icon == MB_ICONQUESTION ? QMessageBox::Question : QMessageBox::Warning);
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.button(QMessageBox::Yes)->setText(QString::fromUtf8("是(&Y)"));
            box.button(QMessageBox::No)->setText(QString::fromUtf8("否(&N)"));
            break;
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
            box.button(QMessageBox::Cancel)->setText(QString::fromUtf8("取消"));
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Ok:
            return IDOK;
        default:
            return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

int ShowOpenFilesDialog(QWidget* owner, const std::string& title, std::vector<std::string>* paths) {
    Asked what{Asked::Kind::OpenFiles, title, std::string(), 0, 0};
    Prompts::Answer answer;
    if (Prompts::TakeAnswer(what, &answer)) {
        if (answer.button == IDOK) *paths = answer.paths;
        return answer.button;
    }
    QFileDialog dialog(owner, FromUtf8(title));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A chosen link is returned as the link itself, not its target.
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
    for (const QString& file : dialog.selectedFiles()) {
        paths->push_back(QFile::encodeName(file).toStdString());
    }
    return IDOK;
}

std::string ShowFolderBrowser(const std::string& title) {
    Asked what{Asked::Kind::ChooseFolder, title, std::string(), 0, 0};
    Prompts::Answer answer;
    if (Prompts::TakeAnswer(what, &answer)) {
        return answer.paths.empty() ? std::string() : answer.paths.front();
    }
    // Owned by nobody and not modal: the main window stays usable while the
    // browser is open, and the caller waits in a loop of its own.
    QFileDialog dialog(nullptr, FromUtf8(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::string();
    }
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace platform
