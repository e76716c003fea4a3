/*
 * Shows a file system model's date column in the program's default locale: the base delegate fills
 * in the item, then its text is replaced with DisplayedText.
 */
#include "platform/gui/FileDateDelegate.h"

#include <QFileSystemModel>
#include <QLocale>

namespace platform {

QString FileDateDelegate::DisplayedText(const QModelIndex& index) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
    // Any other model keeps its own text.
    if (files == nullptr) return index.data().toString();
    return QLocale().toString(files->lastModified(index), QLocale::ShortFormat);
}

void FileDateDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Set after the base call, which would otherwise overwrite it.
    option->text = DisplayedText(index);
}

}  // namespace platform
