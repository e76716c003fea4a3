// Speed and memory of grabbing and scanning, against a bare FFmpeg loop that
// opens each recording and decodes its first frame and nothing more.
//   scan_bench [COUNT ...]      (default: 100 500)
//   scan_bench --realistic FOLDER [COUNT]   (default: 430)
// The second form makes, once, COUNT recordings that look like recorder
// exports (D1, 720p, 1080p; H.264 and H.265 with B-pictures, MJPEG, MPEG-4;
// some with their audio first, some with the index at the end) and reports
// per format the one-frame loop, the player library alone and a whole scan.
// For each COUNT it generates that many recordings, then reports
//   - the bare loop's time per file,
//   - the grabber's time per successful grab through librecplay.so,
//   - a whole scan's files per second, and the peak memory of a process that
//     runs only that scan.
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

#include "bench/Yardstick.h"
#include "capture/FrameGrabber.h"
#include "capture/PlayerLibrary.h"
#include "core/ScanRunner.h"
#include "platform/Memory.h"
#include "tests/fixtures/Recordings.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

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
double RunScan(const std::string& scan, const std::string& result,
               const std::vector<std::string>& samples) {
    core::LabelVector labels;
    core::ScanContext context(labels);
    context.scanFolder = scan;
    context.resultFolder = result;
    context.previewWindow = nullptr;
    for (const std::string& sample : samples) context.samples.AddSample(sample);
    context.running = 1;
    core::ScanObserver nobody;  // the scan alone, heard by no one
    const auto start = Clock::now();
    core::RunScanOnThread(context, nobody);
    return Seconds(start);
}

// Peak resident memory, in MiB, of a child process that runs one scan.
double ScanPeakMemory(const Folder& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        RunScan(folder.scan, folder.result, {folder.sample});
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

// --- recordings that look like recorder exports -------------------------

struct Format {
    const char* label;
    fixtures::RecordingPlan plan;
};

std::vector<Format> ExportFormats() {
    auto plan = [](const char* muxer, const char* codec, int width, int height, int gop,
                   int bFrames, bool audioFirst) {
        fixtures::RecordingPlan p;
        p.muxer = muxer;
        p.codec = codec;
        p.width = width;
        p.height = height;
        p.gop = gop;
        p.bFrames = bFrames;
        p.audioFirst = audioFirst;
        return p;
    };
    return {
        {"mp4-h264-D1-audio", plan("mp4", "h264", 704, 576, 25, 2, true)},
        {"mp4-h265-720p", plan("mp4", "hevc", 1280, 720, 50, 2, false)},
        {"mkv-h264-1080p", plan("matroska", "h264", 1920, 1080, 25, 2, false)},
        {"ts-h264-720p-audio", plan("mpegts", "h264", 1280, 720, 25, 2, true)},
        {"mov-h264-1080p", plan("mov", "h264", 1920, 1080, 50, 2, false)},
        {"avi-mjpeg-D1", plan("avi", "mjpeg", 704, 576, 25, 0, false)},
        {"avi-mpeg4-D1-audio", plan("avi", "mpeg4", 704, 576, 25, 1, true)},
        {"flv-h264-D1", plan("flv", "h264", 704, 576, 25, 0, false)},
        {"raw-h264-1080p", plan("h264", "h264", 1920, 1080, 25, 2, false)},
        {"raw-h265-D1", plan("hevc", "hevc", 704, 576, 25, 2, false)},
    };
}

// A folder per format under `root`, `count` recordings in all, of 1 to 3
// seconds, from three cameras; one sample per camera. Made once and kept.
void GenerateExports(const std::string& root, int count) {
    const std::string done = root + "/complete-" + std::to_string(count);
    if (::access(done.c_str(), F_OK) == 0) return;
    ::mkdir(root.c_str(), 0777);
    ::mkdir((root + "/samples").c_str(), 0777);
    for (int camera = 0; camera < 3; ++camera) {
        fixtures::RecordingPlan plan;
        plan.camera = camera;
        plan.moment = 500;
        plan.width = 704;
        plan.height = 576;
        fixtures::MustWriteRecording(root + "/samples/camera" + std::to_string(camera) + ".mp4",
                                     plan);
    }
    const auto formats = ExportFormats();
    for (const auto& format : formats) ::mkdir((root + "/" + format.label).c_str(), 0777);
    // Encoding 1080p pictures is slow: a few distinct recordings per format,
    // the rest are further names (hard links) of them. The player keeps
    // nothing from one file to the next, so each name costs a whole open.
    const int distinct = static_cast<int>(formats.size()) * 8;
    for (int i = 0; i < count; ++i) {
        const Format& format = formats[static_cast<std::size_t>(i) % formats.size()];
        if (i >= distinct) {
            const std::string folder = root + "/" + format.label;
            const auto names = fixtures::ListFolder(folder);
            const std::string source = folder + "/" + names[static_cast<std::size_t>(i) % 8];
            char name[64];
            std::snprintf(name, sizeof name, "/%04d-link-", i);
            const std::string base = source.substr(source.rfind('/') + 1);
            if (::link(source.c_str(), (folder + name + base).c_str()) != 0) std::abort();
            continue;
        }
        fixtures::RecordingPlan plan = format.plan;
        plan.camera = i % 3;
        plan.moment = i;
        plan.frames = 25 + (i * 7) % 51;  // 1 to 3 seconds at 25 pictures a second
        char name[64];
        std::snprintf(name, sizeof name, "/%04d-ch%d", i, plan.camera + 1);
        fixtures::MustWriteRecording(
            root + "/" + format.label + name + fixtures::ExtensionFor(plan.muxer), plan);
    }
    fixtures::WriteFile(done, "");
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& name : fixtures::ListFolder(folder))
        files.push_back(folder + "/" + name);
    return files;
}

// Files per second of a whole scan of `folder` with the three samples.
double ScanRate(const std::string& root, const std::string& folder, int files) {
    Folder scan;
    scan.scan = folder;
    scan.result = root + "/result";
    ::mkdir(scan.result.c_str(), 0777);
    std::vector<std::string> samples;
    for (int camera = 0; camera < 3; ++camera) {
        samples.push_back(root + "/samples/camera" + std::to_string(camera) + ".mp4");
    }
    const double seconds = RunScan(folder, scan.result, samples);
    Restore(scan);
    return files / seconds;
}

int RealisticMain(const std::string& root, int count) {
    GenerateExports(root, count);
    std::printf("%-22s %6s %12s %12s %7s %12s %7s  %s\n", "format", "files", "loop f/s",
                "player f/s", "ratio", "scan f/s", "ratio", "pictures loop/player");
    double loopAll = 0, playerAll = 0;
    int filesAll = 0;
    core::PlayerNotifications window;
    std::vector<std::uint8_t> buffer(capture::kFrameBufferSize);
    for (const auto& format : ExportFormats()) {
        const std::string folder = root + "/" + format.label;
        const auto files = FilesIn(folder);
        const int n = static_cast<int>(files.size());
        // Side by side: each measured twice, interleaved, the faster kept.
        double loop = 1e9, player = 1e9;
        int loopPictures = 0, playerPictures = 0;
        for (int round = 0; round < 2; ++round) {
            loopPictures = playerPictures = 0;
            auto start = Clock::now();
            for (const auto& file : files) loopPictures += bench::YardstickFirstFrame(file) ? 1 : 0;
            loop = std::min(loop, Seconds(start));
            capture::CaptureStartup(&window);
            start = Clock::now();
            for (const auto& file : files) {
                playerPictures += capture::GrabFrame(buffer.data(), nullptr, file.c_str()) ==
                                          capture::GrabStatus::Ok
                                      ? 1
                                      : 0;
            }
            player = std::min(player, Seconds(start));
            capture::CaptureShutdown();
        }
        const double scan = ScanRate(root, folder, n);
        loopAll += loop;
        playerAll += player;
        filesAll += n;
        std::printf("%-22s %6d %12.1f %12.1f %6.2fx %12.1f %6.2fx  %d/%d\n", format.label, n,
                    n / loop, n / player, loop / player, scan, scan / (n / loop), loopPictures,
                    playerPictures);
    }
    std::printf("%-22s %6d %12.1f %12.1f %6.2fx\n", "all", filesAll, filesAll / loopAll,
                filesAll / playerAll, loopAll / playerAll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program itself runs, the loop beside it included.
    platform::KeepFreedMemoryForReuse();
    if (argc >= 3 && std::string(argv[1]) == "--realistic") {
        std::string error;
        if (!capture::LoadPlayerLibrary(&error)) {
            std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
            return 1;
        }
        return RealisticMain(argv[2], argc > 3 ? std::atoi(argv[3]) : 430);
    }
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
        for (const auto& file : folder.files) bareOk += bench::YardstickFirstFrame(file) ? 1 : 0;
        const double bare = Seconds(start) / count;

        core::PlayerNotifications window;
        std::vector<std::uint8_t> buffer(capture::kFrameBufferSize);
        capture::CaptureStartup(&window);
        start = Clock::now();
        int grabbed = 0;
        for (const auto& file : folder.files) {
            grabbed +=
                capture::GrabFrame(buffer.data(), nullptr, file.c_str()) == capture::GrabStatus::Ok
                    ? 1
                    : 0;
        }
        const double grab = Seconds(start) / grabbed;
        capture::CaptureShutdown();

        const double scan = RunScan(folder.scan, folder.result, {folder.sample});
        Restore(folder);
        const double peak = ScanPeakMemory(folder);
        Restore(folder);

        std::printf("%d recordings\n", count);
        std::printf("  one-frame loop          : %7.3f ms/file (%d decoded)\n", bare * 1e3, bareOk);
        std::printf("  grab through librecplay : %7.3f ms/grab (%d grabbed), %.2fx the bare loop\n",
                    grab * 1e3, grabbed, grab / bare);
        std::printf("  whole scan              : %7.1f files/s, %.2f of the bare loop's rate\n",
                    count / scan, (count / scan) / (1.0 / bare));
        std::printf("  scan peak memory        : %7.1f MiB\n", peak);
    }
    return 0;
}
