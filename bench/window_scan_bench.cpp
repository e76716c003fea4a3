// A whole scan as a user runs it: the program's own main window (offscreen),
// from the start command to the summary box, against the one-frame loop over
// the same recordings, side by side.
//   window_scan_bench FOLDER
// FOLDER is the set that `scan_bench --realistic FOLDER` makes: a folder per
// format and samples/. Reports files per second per format.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>

#include "app/CkestrelSortDlg.h"
#include "bench/Yardstick.h"
#include "capture/PlayerLibrary.h"
#include "platform/Memory.h"
#include "platform/FileSystem.h"
#include "platform/gui/Messages.h"
#include "res/Resources.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Calls `shown` with every message box as it appears.
class BoxWatcher : public QObject {
public:
    BoxWatcher(QObject* parent, std::function<void(QMessageBox*)> shown)
        : QObject(parent), shown_(std::move(shown)) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(object)) shown_(box);
        }
        return false;
    }

private:
    std::function<void(QMessageBox*)> shown_;
};

// Seconds from the start command to the summary box.
double WindowScan(const std::string& root, const std::string& folder) {
    CkestrelSortDlg dialog;
    double seconds = 0;
    Clock::time_point start;
    QTimer::singleShot(0, [&] {
        for (int camera = 0; camera < 3; ++camera) {
            dialog.context().samples.AddSample(root + "/samples/camera" + std::to_string(camera) +
                                               ".mp4");
        }
        const std::string result = root + "/result";
        platform::CreateFolder(result);
        dialog.ItemAs<QLineEdit>(res::IDC_SCAN_DIR)->setText(QString::fromStdString(folder));
        dialog.ItemAs<QLineEdit>(res::IDC_RESULT_DIR)->setText(QString::fromStdString(result));
        // The summary is caught as it is shown, not by polling, which would
        // keep the window thread busy during the measured scan.
        auto* watcher = new BoxWatcher(&dialog, [&](QMessageBox* box) {
            seconds = Seconds(start);
            if (!box->text().startsWith(QString::fromUtf8("扫描目录下共"))) {
                std::fprintf(stderr, "not the summary: %s\n", box->text().toUtf8().constData());
                seconds = -1;
            }
            QTimer::singleShot(0, box, [box] { box->accept(); });
            QTimer::singleShot(0, &dialog, [&] { dialog.EndDialog(platform::IDOK); });
        });
        qApp->installEventFilter(watcher);
        start = Clock::now();
        platform::SendMessage(dialog.Handle(), platform::WM_COMMAND,
                              platform::MakeWParam(res::IDC_START_STOP, platform::BN_CLICKED), 0);
    });
    dialog.DoModal();
    // Put the moved recordings back for the next run.
    const std::string command = "find '" + root + "/result' -type f -exec mv -t '" + folder +
                                "' {} + 2>/dev/null; rm -rf '" + root + "/result'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "restore failed\n");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program itself runs, the loop beside it included.
    platform::KeepFreedMemoryForReuse();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::SetApplicationName("kestrelSort");
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    const std::string root = argv[1];
    std::printf("%-22s %6s %12s %14s %7s\n", "format", "files", "loop f/s", "window f/s", "ratio");
    double loopAll = 0, windowAll = 0;
    int filesAll = 0;
    for (const std::string& name : fixtures::ListFolder(root)) {
        if (name == "samples" || name.rfind("complete", 0) == 0 || name == "result") continue;
        const std::string folder = root + "/" + name;
        const auto files = fixtures::ListFolder(folder);
        const int n = static_cast<int>(files.size());
        double loop = 1e9, window = 1e9;
        for (int round = 0; round < 2; ++round) {
            const auto start = Clock::now();
            for (const auto& file : files) bench::YardstickFirstFrame(folder + "/" + file);
            loop = std::min(loop, Seconds(start));
            window = std::min(window, WindowScan(root, folder));
        }
        loopAll += loop;
        windowAll += window;
        filesAll += n;
        std::printf("%-22s %6d %12.1f %14.1f %6.2fx\n", name.c_str(), n, n / loop, n / window,
                    loop / window);
    }
    std::printf("%-22s %6d %12.1f %14.1f %6.2fx\n", "all", filesAll, filesAll / loopAll,
                filesAll / windowAll, loopAll / windowAll);
    return 0;
}
