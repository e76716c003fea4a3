// A whole scan as a user runs it: the program's own main window (offscreen),
// from the start command to the summary box, against the one-frame loop over
// the same recordings, side by side.
//   window_scan_bench FOLDER
//   window_scan_bench --stop-latency FOLDER   (the stop question's delay)
//   window_scan_bench --memory FOLDER [COUNT ...]   (peak memory; 500 and 5,000)
// FOLDER is the set that `scan_bench --realistic FOLDER` makes: a folder per
// format and samples/. Reports files per second per format.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CkestrelSortDlg.h"
#include "bench/Yardstick.h"
#include "capture/PlayerLibrary.h"
#include "platform/Folder.h"
#include "platform/Memory.h"
#include "platform/gui/Messages.h"
#include "res/Product.h"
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

// Seconds from the start command to the summary box. `during`, when given,
// runs on its own thread while the scan runs, and `otherBox` answers every
// box but the summary.
double WindowScan(
    const std::string& root, const std::string& folder,
    const std::function<void(CkestrelSortDlg&, const std::atomic<bool>&)>& during = {},
    const std::function<void(QMessageBox*)>& otherBox = {}) {
    CkestrelSortDlg dialog;
    std::atomic<bool> scanning{false};
    std::thread helper;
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
            if (otherBox && !box->text().startsWith(QString::fromUtf8("扫描目录下共"))) {
                otherBox(box);
                return;
            }
            seconds = Seconds(start);
            scanning = false;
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
        if (during) {
            scanning = true;
            helper = std::thread([&] { during(dialog, scanning); });
        }
    });
    dialog.DoModal();
    if (helper.joinable()) helper.join();
    // Put the moved recordings back for the next run.
    const std::string command = "find '" + root + "/result' -type f -exec mv -t '" + folder +
                                "' {} + 2>/dev/null; rm -rf '" + root + "/result'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "restore failed\n");
    return seconds;
}

// A folder of `count` names, hard links to the recordings of the realistic
// set (so it takes no space), under `scratch`.
std::string LinkedFolder(const std::string& root, const std::string& scratch, int count) {
    std::vector<std::string> recordings;
    for (const std::string& name : fixtures::ListFolder(root)) {
        if (name == "samples" || name.rfind("complete", 0) == 0 || name == "result" ||
            name == "mixed") {
            continue;
        }
        for (const std::string& file : fixtures::ListFolder(root + "/" + name)) {
            recordings.push_back(root + "/" + name + "/" + file);
        }
    }
    const std::string folder = scratch + "/scan" + std::to_string(count);
    ::mkdir(folder.c_str(), 0777);
    for (int i = 0; i < count; ++i) {
        const std::string& source = recordings[static_cast<std::size_t>(i) % recordings.size()];
        const std::string name =
            folder + "/" + std::to_string(i) + "-" + source.substr(source.rfind('/') + 1);
        if (::link(source.c_str(), name.c_str()) != 0) std::abort();
    }
    return folder;
}

// Presses 停止扫描 every 300 ms during a long scan and answers 否; prints
// how long the question took to show. The press is queued to the window
// thread from another thread, as input from the display arrives, so it
// waits for whatever that thread is busy with.
int StopLatencyMain(const std::string& root) {
    fixtures::TempFolder scratch;
    const std::string folder = LinkedFolder(root, scratch.path(), 3000);
    std::mutex mutex;
    std::vector<double> latencies;
    // Made on this thread: the first call creates the device object.
    const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
    Clock::time_point pressedAt;
    auto during = [&](CkestrelSortDlg& dialog, const std::atomic<bool>& scanning) {
        QWidget* button = dialog.ItemWidget(res::IDC_START_STOP);
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        while (scanning) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                pressedAt = Clock::now();
            }
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QCoreApplication::postEvent(
                    button, new QMouseEvent(
                                type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier, mouse));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    auto answerNo = [&](QMessageBox* box) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            latencies.push_back(Seconds(pressedAt) * 1e3);
        }
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::No)->click(); });
    };
    const double seconds = WindowScan(root, folder, during, answerNo);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("no question was shown\n");
        return 1;
    }
    std::printf("stop question: %zu presses during a %.1f s scan of %d recordings\n",
                latencies.size(), seconds, 3000);
    std::printf("  time to the question: median %.1f ms, worst %.1f ms\n",
                latencies[latencies.size() / 2], latencies.back());
    return 0;
}

// Peak memory of this process over one whole scan of `count` recordings, or
// over the one-frame loop alone on the same recordings (`loop`).
int MemoryChild(const std::string& root, int count, bool loop) {
    fixtures::TempFolder scratch;
    const std::string folder = LinkedFolder(root, scratch.path(), count);
    if (loop) {
        for (const std::string& name : fixtures::ListFolder(folder)) {
            bench::YardstickFirstFrame(folder + "/" + name);
        }
    } else {
        WindowScan(root, folder);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f\n", usage.ru_maxrss / 1024.0);
    return 0;
}

// Runs this program again as `--memory-child`; returns the peak it printed.
double MemoryOfChild(const char* self, const std::string& root, int count, bool loop) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        const std::string n = std::to_string(count);
        ::execl("/proc/self/exe", self, "--memory-child", root.c_str(), n.c_str(),
                loop ? "loop" : "window", nullptr);
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, got);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return printed.empty() ? -1 : std::atof(printed.c_str());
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
    platform::SetApplicationName(res::product::kName);
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    const std::string mode = argv[1];
    if (mode == "--stop-latency" && argc > 2) return StopLatencyMain(argv[2]);
    if (mode == "--memory-child" && argc > 4) {
        return MemoryChild(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "loop");
    }
    if (mode == "--memory" && argc > 2) {
        // Each figure from a fresh process, so that one peak does not hide
        // the next; the loop's own peak on the same recordings beside it.
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
        if (counts.empty()) counts = {500, 5000};
        std::printf("%12s %14s %14s %7s\n", "recordings", "loop MiB", "program MiB", "ratio");
        for (const int count : counts) {
            const double loop = MemoryOfChild(argv[0], argv[2], count, true);
            const double program = MemoryOfChild(argv[0], argv[2], count, false);
            std::printf("%12d %14.1f %14.1f %6.2fx\n", count, loop, program, program / loop);
        }
        return 0;
    }
    const std::string root = argv[1];
    std::printf("%-22s %6s %12s %14s %7s\n", "format", "files", "loop f/s", "window f/s", "ratio");
    double loopAll = 0, windowAll = 0;
    int filesAll = 0;
    for (const std::string& name : fixtures::ListFolder(root)) {
        if (name == "samples" || name.rfind("complete", 0) == 0 || name == "result") continue;
        const std::string folder = root + "/" + name;
        const bool mixed = name == "mixed";
        const auto files = fixtures::ListFolder(folder);
        const int n = static_cast<int>(files.size());
        double loop = 1e9, window = 1e9;
        // Side by side, the faster of each kept: this machine's speed moves.
        const char* rounds = std::getenv("KESTREL_BENCH_ROUNDS");
        const int roundCount = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 3;
        for (int round = 0; round < roundCount; ++round) {
            const auto start = Clock::now();
            for (const auto& file : files) bench::YardstickFirstFrame(folder + "/" + file);
            loop = std::min(loop, Seconds(start));
            window = std::min(window, WindowScan(root, folder));
        }
        std::printf("%-22s %6d %12.1f %14.1f %6.2fx\n", name.c_str(), n, n / loop, n / window,
                    loop / window);
        if (mixed) continue;
        loopAll += loop;
        windowAll += window;
        filesAll += n;
    }
    std::printf("%-22s %6d %12.1f %14.1f %6.2fx\n", "sum of the formats", filesAll,
                filesAll / loopAll, filesAll / windowAll, loopAll / windowAll);
    return 0;
}
