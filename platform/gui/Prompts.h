// Message boxes, the file-open dialog and the folder browser, as the window
// system shows them.
//
// Every function here runs on the GUI thread. A box asked for from another
// thread reaches it through platform::MessageBox and the owner's window.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace platform {

int ShowMessageBoxOn(QWidget* owner, const std::string& text, const std::string& caption,
                     unsigned type);

// Ends the box that ShowMessageBoxOn has open over `owner` with `text`, if
// there is one, as if the user had answered `answer` (IDYES, IDNO, IDOK):
// for a question that events have made moot.
void EndMessageBox(QWidget* owner, const std::string& text, int answer);

// The file-open dialog with multiple selection, modal to `owner`: IDOK with
// the chosen full paths in the dialog's order, or IDCANCEL.
int ShowOpenFilesDialog(QWidget* owner, const std::string& title, std::vector<std::string>* paths);

// The folder browser (folders only, path editable), owned by no window and
// not modal; empty when cancelled.
std::string ShowFolderBrowser(const std::string& title);

// Loads the toolkit's own Chinese texts, so that its dialogs, standard
// buttons and context menus speak the program's language. Returns whether
// they were found.
bool LoadToolkitTranslations();

}  // namespace platform
