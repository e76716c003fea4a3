/*
 * Makes the sample list box readable from any thread. Count and Text run on the GUI thread through
 * InvokeAndWait, and Append writes directly.
 */
#include "app/ListBoxLabels.h"

#include <QListWidget>

#include "platform/gui/QtWindow.h"

int ListBoxLabels::Count() const {
    if (list_ == nullptr) return 0;
    int count = 0;
    platform::InvokeAndWait(list_, [&] { count = list_->count(); });
    return count;
}

std::string ListBoxLabels::Text(int position) const {
    if (list_ == nullptr) return std::string();
    std::string text;
    platform::InvokeAndWait(list_, [&] {
        // A position out of range yields a null item, and the text is then empty.
        if (const QListWidgetItem* item = list_->item(position)) {
            text = item->text().toStdString();
        }
    });
    return text;
}

void ListBoxLabels::Append(const std::string& label) {
    if (list_ != nullptr) list_->addItem(QString::fromStdString(label));
}
