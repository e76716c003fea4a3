// Speed and memory of grabbing and scanning, against a bare FFmpeg loop that
// opens each recording and decodes its first frame and nothing more.
//   scan_bench [COUNT ...]      (default: 100 500)
// For each COUNT it generates that many recordings, then reports
//   - the bare loop's time per file,
//   - the grabber's time per successful grab through librecplay.so,
//   - a whole scan's files per second, and the peak memory of a process that
//     runs only that scan.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "core/ScanWorker.h"
#include "platform/QueuedWindow.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool BareFirstFrame(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool got = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                           : -1;
    if (stream >= 0 && (codec = avcodec_alloc_context3(decoder)) != nullptr &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        while (!got && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
                got = avcodec_receive_frame(codec, frame) >= 0;
            }
            av_packet_unref(packet);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return got;
}

class Window : public platform::QueuedWindow {
public:
    platform::LResult HandleMessage(platform::Message message, platform::WParam wParam,
                                    platform::LParam lParam) override {
        if (message == capture::WM_PLAYER_NOTIFY) return capture::OnPlayerNotify(wParam, lParam);
        return 1;
    }
};

struct Folder {
    std::string scan;
    std::string result;
    std::string sample;
    std::vector<std::string> files;
};

Folder Generate(const fixtures::TempFolder& root, int count) {
    Folder folder;
    folder.scan = root / ("scan" + std::to_string(count));
    folder.result = root / ("result" + std::to_string(count));
    ::mkdir(folder.scan.c_str(), 0777);
    ::mkdir(folder.result.c_str(), 0777);
    fixtures::RecordingPlan plan;
    plan.camera = 0;
    plan.moment = 99;
    folder.sample = root / "sample.mp4";
    fixtures::MustWriteRecording(folder.sample, plan);
    for (int i = 0; i < count; ++i) {
        plan.camera = i % 2 == 0 ? 0 : 1;  // half of them match the sample
        plan.moment = i;
        folder.files.push_back(folder.scan + "/rec" + std::to_string(i) + ".mp4");
        fixtures::MustWriteRecording(folder.files.back(), plan);
    }
    return folder;
}

// Runs one scan; returns its seconds.
double RunScan(const Folder& folder) {
    Window window;
    core::LabelVector labels;
    core::ScanContext context(labels);
    context.scanFolder = folder.scan;
    context.resultFolder = folder.result;
    context.mainWindow = &window;
    context.previewWindow = nullptr;
    context.samples.AddSample(folder.sample);
    context.running = 1;
    std::atomic<bool> finished{false};
    const auto start = Clock::now();
    std::thread worker([&] {
        core::ScanWorker(&context);
        finished = true;
    });
    window.PumpUntil([&] { return finished.load(); }, std::chrono::hours(1));
    worker.join();
    return Seconds(start);
}

// Peak resident memory, in MiB, of a child process that runs one scan.
double ScanPeakMemory(const Folder& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        RunScan(folder);
        std::_Exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return usage.ru_maxrss / 1024.0;
}

void Restore(const Folder& folder) {
    // Put moved recordings back so every run sees the same folder.
    const std::string command =
        "find '" + folder.result + "' -type f -exec mv -t '" + folder.scan + "' {} + 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "restore failed\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100, 500};
    std::string error;
    if (!capture::LoadPlayerLibrary(&error)) {
        std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
        return 1;
    }
    fixtures::TempFolder root;
    for (const int count : counts) {
        const Folder folder = Generate(root, count);

        auto start = Clock::now();
        int bareOk = 0;
        for (const auto& file : folder.files) bareOk += BareFirstFrame(file) ? 1 : 0;
        const double bare = Seconds(start) / count;

        Window window;
        std::vector<std::uint8_t> buffer(capture::kFrameBufferSize);
        capture::CaptureStartup(&window);
        start = Clock::now();
        int grabbed = 0;
        for (const auto& file : folder.files) {
            grabbed += capture::GrabFrame(buffer.data(), nullptr, file.c_str()) ? 1 : 0;
        }
        const double grab = Seconds(start) / grabbed;
        capture::CaptureShutdown();

        const double scan = RunScan(folder);
        Restore(folder);
        const double peak = ScanPeakMemory(folder);
        Restore(folder);

        std::printf("%d recordings\n", count);
        std::printf("  bare FFmpeg first frame : %7.3f ms/file (%d decoded)\n", bare * 1e3, bareOk);
        std::printf("  grab through librecplay : %7.3f ms/grab (%d grabbed), %.2fx the bare loop\n",
                    grab * 1e3, grabbed, grab / bare);
        std::printf("  whole scan              : %7.1f files/s, %.2f of the bare loop's rate\n",
                    count / scan, (count / scan) / (1.0 / bare));
        std::printf("  scan peak memory        : %7.1f MiB\n", peak);
    }
    return 0;
}
