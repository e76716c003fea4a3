#include <QApplication>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/CkestrelSortApp.h"
#include "capture/PlayerLibrary.h"
#include "platform/Memory.h"
#include "platform/Window.h"
#include "platform/gui/Prompts.h"
#include "res/Product.h"

namespace {

const char* ProgramName(const char* argv0) {
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr ? argv0 : res::product::kName);
}

// Asked of the program before it looks for a desktop, so that they work
// anywhere: over ssh, on a server, in a script.
bool AnswerWithoutDesktop(int argc, char** argv, int* status) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--version") {
            std::printf("%s %s\n", ProgramName(argv[0]), res::product::kVersion);
            *status = 0;
            return true;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf(
                "Usage: %s\n"
                "Sorts the recordings of several surveillance cameras that lie mixed in one\n"
                "folder into a folder per camera, in a window; it takes no options.\n"
                "Without a desktop (a server, ssh), sort with kestrelsort-cli: see\n"
                "kestrelsort-cli --help.\n",
                ProgramName(argv[0]));
            *status = 0;
            return true;
        }
    }
    return false;
}

// What the toolkit says while it looks for the desktop: said after it
// found one, or replaced by one line when it found none.
std::string& ToolkitWords() {
    static std::string words;
    return words;
}

// The toolkit ends the process when it finds no desktop to draw on; the
// user gets one line that says what to do instead.
void SayNoDesktop(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        ToolkitWords() += message.toStdString() + "\n";
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const std::string where = display != nullptr && *display != '\0'
                                  ? std::string("DISPLAY=") + display
                                  : std::string("DISPLAY is not set");
    std::fprintf(stderr,
                 "%s: needs a graphical desktop, and none could be reached (%s); to sort "
                 "without one, use kestrelsort-cli (see kestrelsort-cli --help)\n",
                 res::product::kName, where.c_str());
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = 0; AnswerWithoutDesktop(argc, argv, &status)) return status;
    platform::KeepFreedMemoryForReuse();
    const QtMessageHandler toolkits = qInstallMessageHandler(&SayNoDesktop);
    QApplication application(argc, argv);
    qInstallMessageHandler(toolkits);
    std::fputs(ToolkitWords().c_str(), stderr);
    platform::SetApplicationName(platform::ApplicationNameFromPath(argc > 0 ? argv[0] : ""));
    QApplication::setApplicationName(QString::fromStdString(platform::ApplicationName()));
    QApplication::setDesktopFileName(QString::fromUtf8(res::product::kName));
    platform::LoadToolkitTranslations();

    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        platform::ShowMessageBoxOn(nullptr, "无法加载播放库 librecplay.so：" + error,
                                   platform::ApplicationName(), platform::MB_OK);
        return 1;
    }
    theApp.InitInstance();
    return 0;
}
