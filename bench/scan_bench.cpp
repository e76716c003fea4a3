// Speed and memory of grabbing and scanning, against a bare FFmpeg loop that
// opens each recording and decodes its first frame and nothing more.
//   scan_bench [COUNT ...]      (default: 100 500)
//   scan_bench --realistic FOLDER [COUNT]   (default: 430)
//   scan_bench --small FOLDER [COUNT]       (default: 1200)
//   scan_bench --users FOLDER [COUNT]       (default: 400)
// The second form makes, once, COUNT recordings that look like recorder
// exports (D1, 720p, 1080p; H.264 and H.265 with B-pictures, MJPEG, MPEG-4;
// some with their audio first); the third as many small ones (QCIF and CIF;
// MPEG-4 part 2, H.264, MJPEG; 1 to 3 s) and a few decoys. Both report per
// format, against the one-frame loop on one core: the loop on every core,
// the player library alone (and alone but told which recordings come next,
// as the window's scan tells it), a whole scan with one worker, and the
// shipped kestrelsort-cli with one worker (by the window's rule, classic,
// and by its default) and with one for each core.
// The fourth makes a folder as users have it: small and large recordings of
// ten container and codec pairs side by side, a third of them of cameras
// that have no sample, some starting with the recorder's screen, and about
// one entry in eight no recording or a broken one; it reports the command
// line with its default workers against the one-frame loop on one core, and
// whether any recording went to a camera not its own.
// For each COUNT it generates that many recordings, then reports
//   - the bare loop's time per file,
//   - the grabber's time per successful grab through librecplay.so,
//   - a whole scan's files per second, and the peak memory of a process that
//     runs only that scan.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    core::RunScanOnThread(context, core::ScanOptions{}, nobody);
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

// --- sets of recordings that look like what users have -------------------

struct Format {
    const char* label;
    fixtures::RecordingPlan plan;
};

fixtures::RecordingPlan Plan(const char* muxer, const char* codec, int width, int height, int gop,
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
}

// Recorder exports: D1 to 1080p, H.264 and H.265 with B-pictures, MJPEG,
// MPEG-4, some with their audio first.
std::vector<Format> ExportFormats() {
    return {
        {"mp4-h264-D1-audio", Plan("mp4", "h264", 704, 576, 25, 2, true)},
        {"mp4-h265-720p", Plan("mp4", "hevc", 1280, 720, 50, 2, false)},
        {"mkv-h264-1080p", Plan("matroska", "h264", 1920, 1080, 25, 2, false)},
        {"ts-h264-720p-audio", Plan("mpegts", "h264", 1280, 720, 25, 2, true)},
        {"mov-h264-1080p", Plan("mov", "h264", 1920, 1080, 50, 2, false)},
        {"avi-mjpeg-D1", Plan("avi", "mjpeg", 704, 576, 25, 0, false)},
        {"avi-mpeg4-D1-audio", Plan("avi", "mpeg4", 704, 576, 25, 1, true)},
        {"flv-h264-D1", Plan("flv", "h264", 704, 576, 25, 0, false)},
        {"raw-h264-1080p", Plan("h264", "h264", 1920, 1080, 25, 2, false)},
        {"raw-h265-D1", Plan("hevc", "hevc", 704, 576, 25, 2, false)},
    };
}

// Many small recordings, where the cost of each file counts more than the
// decoding: QCIF and CIF, MPEG-4 part 2, H.264 and MJPEG.
std::vector<Format> SmallFormats() {
    return {
        {"avi-mpeg4-QCIF", Plan("avi", "mpeg4", 176, 144, 25, 0, false)},
        {"mp4-mpeg4-CIF", Plan("mp4", "mpeg4", 352, 288, 25, 1, false)},
        {"mp4-h264-QCIF", Plan("mp4", "h264", 176, 144, 25, 0, false)},
        {"mp4-h264-CIF-audio", Plan("mp4", "h264", 352, 288, 25, 2, true)},
        {"avi-mjpeg-QCIF", Plan("avi", "mjpeg", 176, 144, 25, 0, false)},
        {"avi-mjpeg-CIF", Plan("avi", "mjpeg", 352, 288, 25, 0, false)},
    };
}

// A folder per format under `root`, `count` recordings in all, of 1 to 3
// seconds, from three cameras; one sample per camera; with `decoys`, a
// folder of things that are no recording (notes, a cut recording). Made once
// and kept.
void GenerateSet(const std::string& root, int count, const std::vector<Format>& formats,
                 int sampleWidth, int sampleHeight, bool decoys) {
    const std::string done = root + "/complete-" + std::to_string(count);
    if (::access(done.c_str(), F_OK) == 0) return;
    ::mkdir(root.c_str(), 0777);
    ::mkdir((root + "/samples").c_str(), 0777);
    for (int camera = 0; camera < 3; ++camera) {
        fixtures::RecordingPlan plan;
        plan.camera = camera;
        plan.moment = 500;
        plan.width = sampleWidth;
        plan.height = sampleHeight;
        fixtures::MustWriteRecording(root + "/samples/camera" + std::to_string(camera) + ".mp4",
                                     plan);
    }
    for (const auto& format : formats) ::mkdir((root + "/" + format.label).c_str(), 0777);
    // Encoding large pictures is slow: a few distinct recordings per format,
    // the rest are further names (hard links) of them. The player keeps
    // no picture from one name to the next, so each name costs a whole open.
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
    if (decoys) {
        const std::string folder = root + "/decoys";
        ::mkdir(folder.c_str(), 0777);
        const auto some = fixtures::ListFolder(root + "/" + formats[0].label);
        for (int i = 0; i < count / 50 + 1; ++i) {
            fixtures::WriteFile(folder + "/note" + std::to_string(i) + ".txt", "not a recording");
            fixtures::CopyPrefix(root + "/" + formats[0].label + "/" + some[0],
                                 folder + "/cut" + std::to_string(i) + ".avi", 300);
        }
    }
    fixtures::WriteFile(done, "");
}

// All the set's recordings again in one folder, as users have them: the
// figures that count for a whole scan, where a program's start and its
// samples are paid once. Made once and kept.
void LinkMixedFolder(const std::string& root) {
    const std::string mixed = root + "/mixed";
    if (::mkdir(mixed.c_str(), 0777) != 0) return;  // made before
    for (const std::string& folder : fixtures::ListFolder(root)) {
        if (folder == "mixed" || folder == "samples" || folder == "result" ||
            folder.rfind("complete", 0) == 0) {
            continue;
        }
        for (const std::string& name : fixtures::ListFolder(root + "/" + folder)) {
            const std::string from = root + "/" + folder + "/" + name;
            if (::link(from.c_str(), (mixed + "/" + folder + "-" + name).c_str()) != 0) {
                std::abort();
            }
        }
    }
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& name : fixtures::ListFolder(folder))
        files.push_back(folder + "/" + name);
    return files;
}

std::vector<std::string> Samples(const std::string& root) {
    std::vector<std::string> samples;
    for (int camera = 0; camera < 3; ++camera) {
        samples.push_back(root + "/samples/camera" + std::to_string(camera) + ".mp4");
    }
    return samples;
}

// Files per second of a whole scan of `folder` with the three samples.
double ScanRate(const std::string& root, const std::string& folder, int files) {
    Folder scan;
    scan.scan = folder;
    scan.result = root + "/result";
    ::mkdir(scan.result.c_str(), 0777);
    const double seconds = RunScan(folder, scan.result, Samples(root));
    Restore(scan);
    return files / seconds;
}

// The command line measured: the one built here, or the one named by
// KESTREL_BENCH_CLI (an earlier build, for a before and after).
std::string CliProgram() {
    const char* other = std::getenv("KESTREL_BENCH_CLI");
    return other != nullptr ? other : KESTREL_CLI_PATH;
}

// Seconds of the shipped kestrelsort-cli sorting `folder` with `jobs`
// workers, by the rule `match` (null: its default); the recordings are put
// back afterwards.
double CliSeconds(const std::string& root, const std::string& folder, int jobs,
                  const char* match = nullptr) {
    Folder scan;
    scan.scan = folder;
    scan.result = root + "/result";
    std::string command = "'" + CliProgram() + "' -q";
    for (const std::string& sample : Samples(root)) command += " --sample '" + sample + "'";
    command += " --scan '" + folder + "' --result '" + scan.result + "'";
    if (jobs > 0) command += " --jobs " + std::to_string(jobs);
    if (match != nullptr) command += std::string(" --match ") + match;
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the command line failed\n");
    const double seconds = Seconds(start);
    Restore(scan);
    return seconds;
}

// Seconds of the one-frame loop over `files` in `processes` processes side
// by side, each taking every n-th file: the ceiling of that many cores.
double LoopSeconds(const std::vector<std::string>& files, int processes) {
    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (std::size_t i = static_cast<std::size_t>(p); i < files.size();
                 i += static_cast<std::size_t>(processes)) {
                bench::YardstickFirstFrame(files[i]);
            }
            std::_Exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    return Seconds(start);
}

// Per format and in all: the one-frame loop on one core and on every core,
// the player library alone, a whole scan (one worker, as the window), and
// kestrelsort-cli with one worker and with its default, one for each core;
// and the command line with one worker by the window's rule (classic), so
// that the default rule's cost shows beside it. Each figure is the faster of two runs, taken side
// by side.
int SetMain(const std::string& root, int count, const std::vector<Format>& formats, int sampleWidth,
            int sampleHeight, bool decoys) {
    GenerateSet(root, count, formats, sampleWidth, sampleHeight, decoys);
    LinkMixedFolder(root);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("ratios against the one-frame loop on one core; %ld cores\n", cores);
    std::printf("%-20s %5s %9s %8s %8s %8s %8s %8s %8s %8s\n", "format", "files", "loop f/s",
                "loop all", "player", "ahead", "scan", "classic", "cli -j1", "cli");
    struct Totals {
        double loop = 0, loopAll = 0, player = 0, ahead = 0, scan = 0, classic1 = 0, cli1 = 0,
               cli = 0;
        int files = 0;
    } all;
    core::PlayerNotifications window;
    std::vector<std::uint8_t> buffer(capture::kFrameBufferSize);
    std::vector<std::string> folders;
    for (const auto& format : formats) folders.push_back(format.label);
    if (decoys) folders.push_back("decoys");
    folders.push_back("mixed");
    for (const std::string& label : folders) {
        const std::string folder = root + "/" + label;
        const auto files = FilesIn(folder);
        const int n = static_cast<int>(files.size());
        Totals t;
        t.loop = t.loopAll = t.player = t.ahead = t.scan = t.classic1 = t.cli1 = t.cli = 1e9;
        // Side by side, the faster of each kept: this machine's speed moves.
        const char* rounds = std::getenv("KESTREL_BENCH_ROUNDS");
        const int roundCount = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 3;
        for (int round = 0; round < roundCount; ++round) {
            t.loop = std::min(t.loop, LoopSeconds(files, 1));
            t.loopAll = std::min(t.loopAll, LoopSeconds(files, static_cast<int>(cores)));
            capture::CaptureStartup(&window);
            const auto start = Clock::now();
            for (const auto& file : files) capture::GrabFrame(buffer.data(), nullptr, file.c_str());
            t.player = std::min(t.player, Seconds(start));
            capture::CaptureShutdown();
            capture::CaptureStartup(&window);
            const auto aheadStart = Clock::now();
            for (std::size_t i = 0; i < files.size(); ++i) {
                capture::NextRecordings(std::vector<std::string>(
                    files.begin() + static_cast<std::ptrdiff_t>(i),
                    files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), i + 6))));
                capture::GrabFrame(buffer.data(), nullptr, files[i].c_str());
            }
            t.ahead = std::min(t.ahead, Seconds(aheadStart));
            capture::CaptureShutdown();
            t.scan = std::min(t.scan, n / ScanRate(root, folder, n));
            t.classic1 = std::min(t.classic1, CliSeconds(root, folder, 1, "classic"));
            t.cli1 = std::min(t.cli1, CliSeconds(root, folder, 1));
            t.cli = std::min(t.cli, CliSeconds(root, folder, 0));
        }
        std::printf("%-20s %5d %9.1f %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx\n",
                    label.c_str(), n, n / t.loop, t.loop / t.loopAll, t.loop / t.player,
                    t.loop / t.ahead, t.loop / t.scan, t.loop / t.classic1, t.loop / t.cli1,
                    t.loop / t.cli);
        if (label == "mixed") continue;
        all.loop += t.loop;
        all.loopAll += t.loopAll;
        all.player += t.player;
        all.ahead += t.ahead;
        all.scan += t.scan;
        all.classic1 += t.classic1;
        all.cli1 += t.cli1;
        all.cli += t.cli;
        all.files += n;
    }
    std::printf("%-20s %5d %9.1f %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx %7.2fx\n",
                "sum of the formats", all.files, all.files / all.loop, all.loop / all.loopAll,
                all.loop / all.player, all.loop / all.ahead, all.loop / all.scan,
                all.loop / all.classic1, all.loop / all.cli1, all.loop / all.cli);
    std::printf("the default rule's command line (-j1) against classic's: %.3fx the time\n",
                all.cli1 / all.classic1);
    return 0;
}

// --- a folder as users have it -------------------------------------------

// Cameras 0 to 2 have samples; 10 to 12 none. The fixtures' other scenes
// are blocks of light and dark that census takes for camera 2's two halves
// (and the ramp of 3 for camera 0's gradient): the hard-footage bench, not
// this one, measures what is filed right.
constexpr int kSampledCameras[] = {0, 1, 2};
constexpr int kUnsampledCameras[] = {10, 11, 12};

// Made once and kept: `count` entries in `root`/users, their cameras in their
// names ("-chN"), and the three samples in `root`/samples.
void GenerateUsersFolder(const std::string& root, int count) {
    const std::string folder = root + "/users";
    const std::string done = root + "/complete-users-" + std::to_string(count);
    if (::access(done.c_str(), F_OK) == 0) return;
    ::mkdir(root.c_str(), 0777);
    ::mkdir((root + "/samples").c_str(), 0777);
    ::mkdir(folder.c_str(), 0777);
    for (const int camera : kSampledCameras) {
        fixtures::RecordingPlan plan;
        plan.camera = camera;
        plan.moment = 500;
        plan.width = 704;
        plan.height = 576;
        fixtures::MustWriteRecording(root + "/samples/camera" + std::to_string(camera) + ".mp4",
                                     plan);
    }
    const std::vector<Format> formats = ExportFormats();
    // A few distinct recordings per format and size, the rest further names
    // of them, as GenerateSet does: encoding large pictures is slow.
    std::vector<std::string> made;
    const int distinct = static_cast<int>(formats.size()) * 6;
    int recordings = 0;
    for (int i = 0; i < count; ++i) {
        char name[96];
        if (i % 8 == 7) {  // one in eight: a note, or a recording cut short
            if (i % 16 == 7) {
                std::snprintf(name, sizeof name, "/%04d-note.txt", i);
                fixtures::WriteFile(folder + name, "exported by the recorder");
            } else {
                std::snprintf(name, sizeof name, "/%04d-cut.mp4", i);
                fixtures::CopyPrefix(made.empty() ? root + "/samples/camera0.mp4" : made.front(),
                                     folder + name, 400);
            }
            continue;
        }
        const int r = recordings++;
        const Format& format = formats[static_cast<std::size_t>(r) % formats.size()];
        const int camera =
            r % 3 == 2 ? kUnsampledCameras[(r / 3) % 3] : kSampledCameras[(r / 3 * 2 + r % 3) % 3];
        if (r >= distinct) {
            const std::string& source = made[static_cast<std::size_t>(r) % made.size()];
            const std::string base = source.substr(source.rfind('/') + 1);
            std::snprintf(name, sizeof name, "/%04d-", i);
            if (::link(source.c_str(), (folder + name + base).c_str()) != 0) std::abort();
            continue;
        }
        fixtures::RecordingPlan plan = format.plan;
        // Small beside large: every other one at CIF.
        if (r % 2 == 1) {
            plan.width = 352;
            plan.height = 288;
        }
        plan.camera = camera;
        plan.moment = r;
        plan.frames = 50 + (r * 7) % 76;          // 2 to 5 seconds at 25 pictures a second
        if (r % 10 == 4) plan.screenFrames = 60;  // the recorder's screen first
        std::snprintf(name, sizeof name, "/%04d-%s-ch%d", i, format.label, camera);
        made.push_back(folder + name + fixtures::ExtensionFor(plan.muxer));
        fixtures::MustWriteRecording(made.back(), plan);
    }
    fixtures::WriteFile(done, "");
}

// The command line by its default rule, dry, with a report: how many
// recordings it filed, and how many of them with another camera than their
// own (a camera without a sample counts as another).
void CheckVerdicts(const std::string& root, const std::string& folder) {
    const std::string report = root + "/users-report.csv";
    ::unlink(report.c_str());
    std::string command = "'" + CliProgram() + "' -q --dry-run --report '" + report + "'";
    for (const int camera : kSampledCameras) {
        command += " --sample '" + root + "/samples/camera" + std::to_string(camera) + ".mp4'";
    }
    command += " --scan '" + folder + "' --result '" + root + "/result'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the command line failed\n");
    int filed = 0, wrong = 0, left = 0;
    std::string line;
    const std::string text = fixtures::ReadFile(report);
    std::size_t start = text.find('\n') + 1;  // past the heading
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::size_t comma = line.find(',');
        const std::string name = line.substr(0, comma);
        const std::string verdict = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
        const std::size_t ch = name.rfind("-ch");
        if (ch == std::string::npos) continue;
        const int camera = std::atoi(name.c_str() + ch + 3);
        if (verdict.rfind("样本-", 0) != 0) {
            left += camera <= kSampledCameras[2] ? 1 : 0;
            continue;
        }
        ++filed;
        const int label = std::atoi(verdict.c_str() + std::string("样本-").size());
        const bool sampled = camera <= kSampledCameras[2];
        if (!sampled || label != camera + 1) {
            ++wrong;
            std::printf("  misfiled: %s as %s\n", name.c_str(), verdict.c_str());
        }
    }
    std::printf("verdicts: %d filed, %d of them misfiled; %d of cameras with samples left\n", filed,
                wrong, left);
}

int UsersMain(const std::string& root, int count) {
    GenerateUsersFolder(root, count);
    const std::string folder = root + "/users";
    const auto files = FilesIn(folder);
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("a folder as users have it: %zu entries; %ld cores; command line %s\n",
                files.size(), cores, CliProgram().c_str());
    const char* rounds = std::getenv("KESTREL_BENCH_ROUNDS");
    const int roundCount = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 3;
    std::printf("%6s %10s %10s %8s\n", "round", "loop s", "cli s", "ratio");
    double loop = 1e9, cli = 1e9;
    for (int round = 0; round < roundCount; ++round) {
        // Side by side, round by round: the machine's speed moves.
        const double l = LoopSeconds(files, 1);
        const double c = CliSeconds(root, folder, 0);
        std::printf("%6d %10.2f %10.2f %7.2fx\n", round + 1, l, c, l / c);
        loop = std::min(loop, l);
        cli = std::min(cli, c);
    }
    std::printf("%6s %10.2f %10.2f %7.2fx  (the faster of each)\n", "best", loop, cli, loop / cli);
    CheckVerdicts(root, folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the program itself runs, the loop beside it included.
    platform::KeepFreedMemoryForReuse();
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (mode == "--users") return UsersMain(argv[2], argc > 3 ? std::atoi(argv[3]) : 400);
    if (mode == "--realistic" || mode == "--small") {
        std::string error;
        if (!capture::LoadPlayerLibrary(&error)) {
            std::fprintf(stderr, "cannot load the player library: %s\n", error.c_str());
            return 1;
        }
        if (mode == "--small") {
            return SetMain(argv[2], argc > 3 ? std::atoi(argv[3]) : 1200, SmallFormats(), 352, 288,
                           true);
        }
        return SetMain(argv[2], argc > 3 ? std::atoi(argv[3]) : 430, ExportFormats(), 704, 576,
                       false);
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
            grabbed += capture::GrabFrame(buffer.data(), nullptr, file.c_str()) ==
                               playerapi::FrameStatus::Ok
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
