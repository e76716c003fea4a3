// The sample labels as the entries of the window's list box.
//
// Reads may come from the scan's worker thread: they are answered on the GUI
// thread, which owns the list box. Appends come from the GUI thread only.
#pragma once

#include <string>

#include "core/SampleSet.h"

class QListWidget;

class ListBoxLabels : public core::SampleLabels {
public:
    ListBoxLabels() = default;
    // `list` must remain live while these labels are in use.
    void Attach(QListWidget* list) { list_ = list; }
    QListWidget* list() const { return list_; }

    int Count() const override;
    std::string Text(int position) const override;
    void Append(const std::string& label) override;

private:
    QListWidget* list_ = nullptr;
};
