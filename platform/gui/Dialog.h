// A dialog window built from a DialogTemplate, with the window system's
// behaviour that the program's dialogs build on: controls created in
// template order (also the tab order), sizes from dialog units, messages
// routed through WindowProc, default processing, data exchange, modal runs,
// and a system menu of the dialog's own.
//
// GUI thread only, except through its platform::Window handle.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/gui/DialogTemplate.h"
#include "platform/gui/Messages.h"
#include "platform/gui/QtWindow.h"

class QAction;
class QMenu;

namespace platform {

class Dialog;

// One step of data exchange between controls and members.
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate)
        : dialog_(dialog), saveAndValidate_(saveAndValidate) {}
    bool saveAndValidate() const { return saveAndValidate_; }
    Dialog& dialog() { return dialog_; }

private:
    Dialog& dialog_;
    bool saveAndValidate_;
};

void DDX_Text(DataExchange& exchange, int id, std::string& value);
void DDX_Control(DataExchange& exchange, int id, QWidget*& control);

// Pixels from dialog units for a font: a quarter of the average character
// width across, an eighth of the character height down.
struct DialogUnits {
    double baseX;
    double baseY;
    int ToX(int units) const;
    int ToY(int units) const;
};
DialogUnits DialogUnitsFor(const QFont& font);
QFont DialogFont(const std::string& face, int points);

class Dialog : public QDialog {
public:
    explicit Dialog(const DialogTemplate& dialogTemplate, QWidget* parent = nullptr);
    ~Dialog() override;

    WindowHandle Handle() { return &window_; }
    QtWindow* Item(int id);
    QWidget* ItemWidget(int id) const;
    template <typename Widget>
    Widget* ItemAs(int id) const {
        return qobject_cast<Widget*>(ItemWidget(id));
    }
    const DialogUnits& units() const { return units_; }
    const DialogTemplate& dialogTemplate() const { return template_; }

    // Runs the dialog: OnInitDialog, the focus on the first tab stop, then
    // a loop of its own until EndDialog. A dialog with an owner blocks its
    // owner meanwhile; one without blocks no other window. Returns the end
    // result.
    int DoModal();
    void EndDialog(int result);
    bool Ending() const { return ending_; }

    bool UpdateData(bool saveAndValidate);

    // The message route: the dialog's own map first, then DefWindowProc.
    virtual LResult WindowProc(Message message, WParam wParam, LParam lParam);
    LResult DefWindowProc(Message message, WParam wParam, LParam lParam);

    // The system menu: the window system's Close item, then whatever the
    // program appends. Items send WM_SYSCOMMAND with their id.
    QMenu* SystemMenu() const { return systemMenu_; }
    void AppendSystemMenuSeparator();
    void AppendSystemMenuItem(WParam id, const std::string& text);
    // A checkable item. Choosing it sends WM_SYSCOMMAND with its id and
    // leaves its check mark as it was: the program sets it
    // (CheckSystemMenuItem), as for a command from anywhere else.
    void AppendSystemMenuCheckItem(WParam id, const std::string& text, bool checked);
    void CheckSystemMenuItem(WParam id, bool checked);
    // Whether the checkable item `id` is checked; false for no such item.
    bool SystemMenuItemChecked(WParam id) const;
    void ShowSystemMenu(const QPoint& globalPosition);

    // The window's icon, also shown by the template's icon controls.
    void SetDialogIcon(const QIcon& icon);
    // How this dialog answers message boxes it owns (default: shows them).
    void SetBoxHandler(std::function<int(const std::string&, const std::string&, unsigned)> box) {
        window_.SetBoxHandler(std::move(box));
    }

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange& exchange);

    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void CreateControls();
    void FocusFirstTabStop();

    DialogTemplate template_;
    QtWindow window_;
    DialogUnits units_;
    std::map<int, std::unique_ptr<QtWindow>> items_;  // by control id
    std::vector<QWidget*> iconControls_;
    QMenu* systemMenu_ = nullptr;
    std::map<WParam, QAction*> checkItems_;  // owned by the menu
    QPaintEvent* painting_ = nullptr;
    bool ending_ = false;
    int result_ = IDCANCEL;
};

}  // namespace platform
