// Draws the file dialog's date column in the program's language. The
// toolkit writes file dates in the desktop's language whatever the program
// speaks; this delegate shows the same dates through the program's own
// locale. (A proxy model would do it too, but the dialog then mixes up the
// files chosen by typing their names.)
#pragma once

#include <QStyledItemDelegate>

namespace platform {

class FileDateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // What the column shows for `index`, a row of a file system model.
    QString DisplayedText(const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace platform
