// Message boxes, the file-open dialog and the folder browser, with a hook
// through which tests give the next answer and see what was asked.
//
// Every function here runs on the GUI thread. A box asked for from another
// thread reaches it through platform::MessageBox and the owner's window.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace platform {

struct Asked {
    enum class Kind { MessageBox, OpenFiles, ChooseFolder } kind;
    std::string text;     // box text or dialog title
    std::string caption;  // box caption
    unsigned type = 0;    // box type
    unsigned icon = 0;    // box icon shown
};

// The test hook. With no answer queued, the real dialog is shown.
class Prompts {
public:
    struct Answer {
        int button = 0;                  // message boxes; file dialogs: IDOK or IDCANCEL
        std::vector<std::string> paths;  // file dialog names, or the one folder
        // While this returns false the answer waits and the GUI thread keeps
        // dispatching, as under an open modal box.
        std::function<bool()> until;
    };
    static void QueueAnswer(Answer answer);
    static void QueueButton(int button);
    static bool HasQueuedAnswers();
    static const std::vector<Asked>& AskedSoFar();
    static void Reset();

    // Implementation side: takes the next answer if one is queued.
    static bool TakeAnswer(const Asked& asked, Answer* answer);
    static void Record(const Asked& asked);
};

int ShowMessageBoxOn(QWidget* owner, const std::string& text, const std::string& caption,
                     unsigned type);

// The file-open dialog with multiple selection: IDOK with the chosen full
// paths in the dialog's order, or IDCANCEL.
int ShowOpenFilesDialog(QWidget* owner, const std::string& title, std::vector<std::string>* paths);

// The folder browser (folders only, path editable), owned by no window and
// not modal; empty when cancelled.
std::string ShowFolderBrowser(const std::string& title);

}  // namespace platform
