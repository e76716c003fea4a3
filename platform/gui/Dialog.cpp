#include "platform/gui/Dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "platform/gui/ProgressControl.h"

namespace platform {

namespace {

// A group box as the window system draws one: its frame's top line runs
// through the middle of its caption, which sits a little in from the left
// edge, so the frame encloses every control the template places in it.
class TemplateGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        // Drawn here, not by the style: styles place the frame below the
        // caption.
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        const QColor window = palette().color(QPalette::Window);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(window.darker(140));
        painter.setBrush(window.darker(103));
        painter.drawRoundedRect(QRectF(rect().adjusted(0, lineY, -1, -1)).translated(0.5, 0.5), 2,
                                2);
        if (title().isEmpty()) return;
        // The caption covers the line behind it, with a little room either side.
        const int room = std::max(2, metrics.averageCharWidth() / 2);
        const QRect caption(metrics.averageCharWidth() + 2, 0,
                            metrics.horizontalAdvance(title()) + 2 * room, metrics.height());
        painter.fillRect(caption, window);
        style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                              foregroundRole());
    }
};

}  // namespace

int DialogUnits::ToX(int value) const { return static_cast<int>(std::lround(value * baseX / 4)); }
int DialogUnits::ToY(int value) const { return static_cast<int>(std::lround(value * baseY / 8)); }

DialogUnits DialogUnitsFor(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded as the window system
    // rounds it.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const double average = std::floor((letters / 26.0 + 1) / 2);
    return DialogUnits{average, static_cast<double>(metrics.height())};
}

QFont DialogFont(const std::string& face, int points) {
    // The template's face stands for the desktop's dialog font; here that is
    // a sans font that also has the Chinese glyphs.
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QString::fromStdString(face), QStringLiteral("Sans Serif")});
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void DDX_Text(DataExchange& exchange, int id, std::string& value) {
    auto* edit = exchange.dialog().ItemAs<QLineEdit>(id);
    if (edit == nullptr) return;
    if (exchange.saveAndValidate()) {
        value = edit->text().toStdString();
    } else {
        edit->setText(QString::fromStdString(value));
    }
}

void DDX_Control(DataExchange& exchange, int id, QWidget*& control) {
    if (control == nullptr) control = exchange.dialog().ItemWidget(id);
}

Dialog::Dialog(const DialogTemplate& dialogTemplate, QWidget* parent)
    : QDialog(parent),
      template_(dialogTemplate),
      window_(this, [this](Message m, WParam w, LParam l) { return WindowProc(m, w, l); }),
      units_(DialogUnitsFor(DialogFont(dialogTemplate.fontFace, dialogTemplate.fontPoints))) {
    setFont(DialogFont(template_.fontFace, template_.fontPoints));
    setWindowTitle(QString::fromStdString(template_.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (template_.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (template_.appWindow) flags = (flags & ~Qt::Dialog) | Qt::Window;
    setWindowFlags(flags);
    setSizeGripEnabled(false);
    resize(units_.ToX(template_.width), units_.ToY(template_.height));
    if (!template_.sizingBorder) setFixedSize(size());

    // Alt+Space opens the system menu wherever the focus is; as a shortcut
    // it is taken before a focused button could see Space as a press.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    systemMenu_ = new QMenu(this);
    systemMenu_->addAction(QString::fromUtf8("关闭(&C)"), this,
                           [this] { SendMessage(&window_, WM_SYSCOMMAND, SC_CLOSE, 0); });
    CreateControls();
}

Dialog::~Dialog() = default;

void Dialog::CreateControls() {
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& control : template_.controls) {
        const QString text = QString::fromStdString(control.text);
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlClass::Button:
                if (control.styles & kGroupBox) {
                    // A group box only frames the controls in it: it lies
                    // beneath them and lets every click through to them.
                    widget = new TemplateGroupBox(text, this);
                    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
                    groupBoxes.push_back(widget);
                } else {
                    auto* button = new QPushButton(text, this);
                    button->setAutoDefault(true);
                    button->setDefault((control.styles & kDefPushButton) != 0);
                    const int id = control.id;
                    connect(button, &QPushButton::clicked, this, [this, id] {
                        SendMessage(&window_, WM_COMMAND, MakeWParam(id, BN_CLICKED),
                                    reinterpret_cast<LParam>(Item(id)));
                    });
                    widget = button;
                }
                break;
            case ControlClass::Edit: {
                auto* edit = new QLineEdit(text, this);
                edit->setReadOnly((control.styles & kReadOnly) != 0);
                edit->setFrame((control.styles & kBorder) != 0);
                widget = edit;
                break;
            }
            case ControlClass::ListBox: {
                auto* list = new QListWidget(this);
                list->setSortingEnabled(false);
                list->setSelectionMode(QAbstractItemView::SingleSelection);
                if (control.styles & kVScroll) {
                    list->setVerticalScrollBarPolicy((control.styles & kDisableNoScroll)
                                                         ? Qt::ScrollBarAlwaysOn
                                                         : Qt::ScrollBarAsNeeded);
                }
                list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                widget = list;
                break;
            }
            case ControlClass::Progress: {
                widget = new ProgressControl(this);
                break;
            }
            case ControlClass::Static: {
                auto* label = new QLabel(text, this);
                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
                if (control.styles & kCenter) alignment = Qt::AlignHCenter | Qt::AlignTop;
                if (control.styles & kCenterImage) alignment = Qt::AlignCenter;
                label->setAlignment(alignment);
                label->setTextFormat(Qt::PlainText);
                if (control.styles & kBorder) label->setFrameStyle(QFrame::Box | QFrame::Plain);
                if (control.styles & kIcon) iconControls_.push_back(label);
                widget = label;
                break;
            }
        }
        // Each edge is rounded on its own, so that controls that meet in
        // dialog units meet in pixels and a control never reaches into its
        // neighbour (a preview over its group box's border).
        const int left = units_.ToX(control.x);
        const int top = units_.ToY(control.y);
        widget->setGeometry(left, top, units_.ToX(control.x + control.width) - left,
                            units_.ToY(control.y + control.height) - top);
        widget->setFocusPolicy((control.styles & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
        widget->setEnabled((control.styles & kDisabled) == 0);
        widget->setVisible((control.styles & kVisible) != 0);
        if (control.id > 0) {
            widget->setObjectName(QStringLiteral("control%1").arg(control.id));
            items_[control.id] = std::make_unique<QtWindow>(widget, nullptr);
        }
    }
    for (QWidget* groupBox : groupBoxes) groupBox->lower();
}

void Dialog::FocusFirstTabStop() {
    for (const ControlTemplate& control : template_.controls) {
        QWidget* widget = ItemWidget(control.id);
        if (widget != nullptr && (control.styles & kTabStop) && widget->isVisibleTo(this) &&
            widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QtWindow* Dialog::Item(int id) {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second.get();
}

QWidget* Dialog::ItemWidget(int id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second->widget();
}

int Dialog::DoModal() {
    ending_ = false;
    if (OnInitDialog()) FocusFirstTabStop();
    if (ending_) return result_;
    // An owned dialog blocks its owner only. A dialog of its own (the
    // program's main window) blocks nothing: the toolkit's modal run would
    // block every other top-level window, the unowned folder browser too.
    setWindowModality(parentWidget() != nullptr ? Qt::WindowModal : Qt::NonModal);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    raise();
    activateWindow();
    loop.exec();
    return result_;
}

void Dialog::EndDialog(int result) {
    ending_ = true;
    result_ = result;
    done(result);
}

bool Dialog::UpdateData(bool saveAndValidate) {
    DataExchange exchange(*this, saveAndValidate);
    DoDataExchange(exchange);
    return true;
}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

LResult Dialog::WindowProc(Message message, WParam wParam, LParam lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LResult Dialog::DefWindowProc(Message message, WParam wParam, LParam) {
    switch (message) {
        case WM_CLOSE:
            // A dialog closes as if cancelled.
            SendMessage(&window_, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_COMMAND:
            if (LowWord(wParam) == IDCANCEL || LowWord(wParam) == IDOK) {
                EndDialog(static_cast<int>(LowWord(wParam)));
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(&window_, WM_CLOSE, 0, 0);
            return 0;
        case WM_PAINT:
            if (painting_ != nullptr) QDialog::paintEvent(painting_);
            return 0;
        default:
            return 0;
    }
}

void Dialog::AppendSystemMenuSeparator() { systemMenu_->addSeparator(); }

void Dialog::AppendSystemMenuItem(WParam id, const std::string& text) {
    systemMenu_->addAction(QString::fromStdString(text), this,
                           [this, id] { SendMessage(&window_, WM_SYSCOMMAND, id, 0); });
}

void Dialog::AppendSystemMenuCheckItem(WParam id, const std::string& text, bool checked) {
    QAction* item = systemMenu_->addAction(QString::fromStdString(text));
    item->setCheckable(true);
    item->setChecked(checked);
    checkItems_[id] = item;
    connect(item, &QAction::triggered, this, [this, id, item](bool nowChecked) {
        // The toolkit has already turned the mark over; the program decides.
        item->setChecked(!nowChecked);
        SendMessage(&window_, WM_SYSCOMMAND, id, 0);
    });
}

void Dialog::CheckSystemMenuItem(WParam id, bool checked) {
    const auto item = checkItems_.find(id);
    if (item != checkItems_.end()) item->second->setChecked(checked);
}

bool Dialog::SystemMenuItemChecked(WParam id) const {
    const auto item = checkItems_.find(id);
    return item != checkItems_.end() && item->second->isChecked();
}

void Dialog::ShowSystemMenu(const QPoint& globalPosition) {
    if (template_.systemMenu) systemMenu_->popup(globalPosition);
}

void Dialog::SetDialogIcon(const QIcon& icon) {
    setWindowIcon(icon);
    for (QWidget* control : iconControls_) {
        qobject_cast<QLabel*>(control)->setPixmap(icon.pixmap(control->size()));
    }
}

void Dialog::closeEvent(QCloseEvent* event) {
    if (ending_) {
        event->accept();
        return;
    }
    // The close box, Alt+F4: the program decides through WM_CLOSE.
    event->ignore();
    SendMessage(&window_, WM_CLOSE, 0, 0);
}

void Dialog::reject() {
    // Escape: the cancel command, which a dialog ends on unless it maps it.
    SendMessage(&window_, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
}

void Dialog::accept() { SendMessage(&window_, WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0); }

void Dialog::contextMenuEvent(QContextMenuEvent* event) { ShowSystemMenu(event->globalPos()); }

void Dialog::paintEvent(QPaintEvent* event) {
    painting_ = event;
    SendMessage(&window_, WM_PAINT, 0, 0);
    painting_ = nullptr;
}

}  // namespace platform
