#include "platform/gui/Prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <cstring>

#include "platform/Window.h"
#include "platform/gui/FileDateDelegate.h"
#include "platform/gui/RecordingTypes.h"

namespace platform {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// A box is laid out from its text alone; a short text makes a box so narrow
// that the window manager cuts its caption. The title font is the window
// manager's, so leave room for a bold font, the icon and the title buttons.
void MakeRoomForCaption(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont bold = box.font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(caption) * 3 / 2 + 160;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// The toolkit's own dialog, confirming what the user last named: the text
// of the name field when that was typed last, the rows picked in the list
// when those were.
//
// As a name or path is typed, the toolkit's dialog chooses in its list each
// file or folder that the text so far names, wherever it lies, and unchooses
// the earlier ones only while the field has the keyboard. While it has not
// (a path typed or pasted the moment the dialog appears, before the window
// manager has made it the active window) the earlier ones stay chosen, and
// the dialog writes the names of the chosen rows over the typed text: a full
// path became the bare name of its file, looked up in the folder on show,
// or a folder that a part of the path named. Here the typed text stays as
// typed, and a choice made by typing gives way to the text on Enter; Enter
// reads the text as the toolkit does, an absolute path as itself, any other
// name in the folder on show, and several quoted names as several files.
//
// A folder typed into the name field is chosen in the list as it is typed,
// and stays chosen after the dialog has gone into it, where it is no row
// anyone sees: files then picked with Ctrl would come with it, and 打开
// would go into that folder again instead of confirming them. What the
// dialog confirms from the list is only ever what the folder on show holds.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* owner, const QString& title) : QFileDialog(owner, title) {
        // The toolkit's own dialog, not the desktop's, so that it speaks the
        // program's language whatever the desktop's dialogs would; its
        // widgets exist from here on.
        setOption(QFileDialog::DontUseNativeDialog, true);
        field_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        files_ = findChild<QListView*>(QStringLiteral("listView"));
        if (field_ != nullptr) {
            connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
                typed_ = text;
                typedCursor_ = field_->cursorPosition();
                typedLast_ = true;
                // Until the toolkit has handled this change; what it writes
                // into the field meanwhile comes from its own choosing.
                typing_ = true;
                QTimer::singleShot(0, this, [this] { typing_ = false; });
            });
            connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
                if (!typing_ || text == typed_) return;
                const QSignalBlocker quiet(field_);
                field_->setText(typed_);
                field_->setCursorPosition(typedCursor_);
            });
        }
        // A row picked with the mouse or the keyboard is named last.
        for (QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(files_),
              static_cast<QAbstractItemView*>(findChild<QTreeView*>(QStringLiteral("treeView")))}) {
            if (view == nullptr) continue;
            view->installEventFilter(this);
            view->viewport()->installEventFilter(this);
        }
        connect(this, &QFileDialog::filesSelected, this,
                [this](const QStringList& chosen) { chosen_ = chosen; });
    }

    // What the dialog was confirmed with, as full paths.
    const QStringList& Chosen() const { return chosen_; }

    void accept() override {
        QItemSelectionModel* chosen = files_ != nullptr ? files_->selectionModel() : nullptr;
        if (chosen != nullptr) {
            if (typedLast_ && field_ != nullptr && !field_->text().isEmpty()) {
                chosen->clearSelection();
            } else {
                for (const QModelIndex& index : chosen->selectedIndexes()) {
                    if (index.parent() != files_->rootIndex()) {
                        chosen->select(index,
                                       QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
                    }
                }
            }
        }
        QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
                typedLast_ = false;
                break;
            default:
                break;
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QLineEdit* field_ = nullptr;
    QListView* files_ = nullptr;
    QString typed_;
    int typedCursor_ = 0;
    bool typing_ = false;
    bool typedLast_ = false;
    QStringList chosen_;
};

// The file dialog as this program shows it: dates in the program's language
// and every column but the name as wide as what it shows, the name taking
// the rest.
void PrepareFileDialog(QFileDialog& dialog) {
    dialog.setIconProvider(&RecordingTypes::Shared());
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 460));
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        constexpr int kDateColumn = 3;
        list->setItemDelegateForColumn(kDateColumn, new FileDateDelegate(list));
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

// The file dialog's type column names folders and files with texts that the
// toolkit's own Chinese translations lack.
class FileTypeTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        struct Text {
            const char* source;
            const char* chinese;
        };
        static const Text kTexts[] = {
            {"Folder", "文件夹"}, {"File Folder", "文件夹"}, {"Drive", "驱动器"},
            {"File", "文件"},     {"%1 File", "%1 文件"},    {"Unknown", "未知"},
        };
        if (context == nullptr || source == nullptr ||
            std::strcmp(context, "QAbstractFileIconProvider") != 0) {
            return QString();
        }
        for (const Text& text : kTexts) {
            if (std::strcmp(source, text.source) == 0) return QString::fromUtf8(text.chinese);
        }
        return QString();
    }
};

// The boxes ShowMessageBoxOn has open, innermost last; GUI thread only.
std::vector<QMessageBox*>& OpenBoxes() {
    static std::vector<QMessageBox*> boxes;
    return boxes;
}

}  // namespace

void EndMessageBox(QWidget* owner, const std::string& text, int answer) {
    const QString wanted = FromUtf8(text);
    for (QMessageBox* box : OpenBoxes()) {
        if (box->parentWidget() != owner || box->text() != wanted) continue;
        switch (answer) {
            case IDYES:
                box->done(QMessageBox::Yes);
                break;
            case IDNO:
                box->done(QMessageBox::No);
                break;
            default:
                box->done(QMessageBox::Ok);
                break;
        }
    }
}

int ShowMessageBoxOn(QWidget* owner, const std::string& text, const std::string& caption,
                     unsigned type) {
    QMessageBox box(owner);
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(FromUtf8(caption));
    box.setText(FromUtf8(text));
    box.setIcon(EffectiveIcon(type) == MB_ICONQUESTION ? QMessageBox::Question
                                                       : QMessageBox::Warning);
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
    MakeRoomForCaption(box, box.windowTitle());
    OpenBoxes().push_back(&box);
    const int answer = box.exec();
    OpenBoxes().erase(std::find(OpenBoxes().begin(), OpenBoxes().end(), &box));
    switch (answer) {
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
    FileDialog dialog(owner, FromUtf8(title));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::WindowModal);
    // A chosen link is returned as the link itself, not its target.
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
    for (const QString& file : dialog.Chosen()) {
        paths->push_back(QFile::encodeName(file).toStdString());
    }
    return IDOK;
}

std::string ShowFolderBrowser(const std::string& title) {
    // Owned by nobody and not modal: the main window stays usable while the
    // browser is open, and the caller waits in a loop of its own.
    FileDialog dialog(nullptr, FromUtf8(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    PrepareFileDialog(dialog);
    dialog.setWindowModality(Qt::NonModal);
    // Every browser starts from the same place with nothing chosen, not in
    // whatever folder some earlier dialog visited.
    dialog.setDirectory(QDir::homePath());
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    loop.exec();
    if (dialog.result() != QDialog::Accepted || dialog.Chosen().isEmpty()) return std::string();
    return QFile::encodeName(dialog.Chosen().front()).toStdString();
}

bool LoadToolkitTranslations() {
    // The program speaks Chinese whatever the desktop's language is.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    // Installed last, so asked first; it answers only what it knows.
    QApplication::installTranslator(new FileTypeTranslator(qApp));
    return true;
}

}  // namespace platform
