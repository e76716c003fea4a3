#include "core/ScanWorker.h"

#include <opencv2/core/core_c.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/FrameComparison.h"
#include "core/LinkKeeper.h"
#include "platform/FileSystem.h"

namespace core {

namespace {

struct ImageDeleter {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using Image = std::unique_ptr<IplImage, ImageDeleter>;

bool IsFolderSelfOrParent(const std::string& name) { return name == "." || name == ".."; }

void SendProgress(const ScanContext& context, platform::WParam code, platform::LParam value) {
    platform::SendMessage(context.mainWindow, WM_SCAN_PROGRESS, code, value);
}

}  // namespace

std::unique_ptr<std::uint8_t[]> AllocateFrameBuffer() {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[capture::kFrameBufferSize]);
}

std::string UnreadableFolderText(const std::string& folder) {
    return "无法读取扫描目录：" + folder + "\n请确认该目录存在并且可以读取。";
}

std::string ResultFolderText(const std::string& folder) {
    return "无法创建结果目录：" + folder + "\n请确认该目录的上级目录存在并且可以写入。";
}

std::string SampleWithoutPictureText(const std::string& label, const std::string& path) {
    return label + " 无法取得图像：" + path +
           "\n该样本对应的录像将留在扫描目录中。\n是否继续扫描？";
}

std::string MoveFailureText(const platform::MoveOutcome& outcome) {
    switch (outcome.result) {
        case platform::MoveResult::DestinationExists:
            return "结果目录中已有同名文件";
        case platform::MoveResult::NotAFile:
            return "不是普通文件";
        case platform::MoveResult::SourceChanged:
            return "录像在移动时仍在写入，下次扫描时再移动";
        case platform::MoveResult::Stopped:
            return "扫描已停止";
        case platform::MoveResult::Moved:
        case platform::MoveResult::Failed:
            break;
    }
    switch (outcome.error) {
        case EACCES:
        case EPERM:
            return "没有权限";
        case EROFS:
            return "文件系统是只读的";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case ENOTDIR:
            return "结果目录中的样本文件夹不是文件夹";
        case ENOENT:
            return "文件或文件夹不存在";
        case EIO:
            return "读写错误";
        case EBUSY:
        case ETXTBSY:
            return "文件正被使用";
        case 0:
            return "原因不明";
        default:
            return std::string("系统错误：") + std::strerror(outcome.error);
    }
}

std::string DryRunSummaryText(const ScanSummary& summary, int matches) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "扫描目录下共%d个文件, 已扫描%d个文件\n可分离出%d个文件（试运行，未移动任何文件）, "
        "用时: %d s",
        summary.total, summary.processed, matches, summary.seconds);
    return text;
}

std::string SummaryText(const ScanSummary& summary) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "扫描目录下共%d个文件, 已扫描%d个文件\n分离出%d个文件, 用时: %d s", summary.total,
                  summary.processed, summary.moved, summary.seconds);
    if (summary.unmoved == 0) return text;
    return text + ("\n" + std::to_string(summary.unmoved) + "个文件与样本匹配但未能移动：" +
                   MoveFailureText(summary.firstFailure));
}

void ScanWorker(ScanContext* context) { RunScan(*context, &AllocateFrameBuffer); }

ScanSummary RunScan(ScanContext& context, FrameBufferSource source, ScanObserver* observer) {
    ScanSummary summary;

    // Preparation.
    const std::string pattern = context.scanFolder + "/*";
    std::unique_ptr<std::uint8_t[]> frameBuffer = source();
    const std::int64_t start = platform::CalendarClock();

    const int sampleCount = context.samples.Count();
    std::vector<std::string> sampleFolders;
    sampleFolders.reserve(static_cast<std::size_t>(sampleCount));
    // A dry run leaves the disk as it found it. A result folder that is
    // missing (chosen, then deleted or unmounted) is made again.
    const bool movesFiles = !observer || observer->MovesFiles();
    const bool resultUsable = !movesFiles || platform::CreateFolders(context.resultFolder);
    for (int i = 0; i < sampleCount; ++i) {
        sampleFolders.push_back(context.resultFolder + "/" + context.samples.Label(i));
        if (!movesFiles || !resultUsable) continue;
        platform::CreateFolder(sampleFolders.back());
        // Copies that an earlier scan left unfinished when it was killed.
        platform::RemoveLeftoverTemporaries(sampleFolders.back());
    }

    bool readable = false;
    {
        platform::FolderEnumeration counter;
        readable = counter.Start(pattern);
        while (readable && counter.HasNext()) {
            counter.Step();
            ++summary.total;
        }
    }
    const std::int32_t range[2] = {0, summary.total};
    SendProgress(context, SCAN_PROGRESS_RANGE, reinterpret_cast<platform::LParam>(range));

    capture::CaptureStartup(context.mainWindow);

    // Sample phase. Without a frame buffer nothing can be grabbed, and
    // without a result folder nothing can be sorted: the scan goes straight
    // to its end. A sample that gives no picture is said before anything is
    // sorted, and the user may end the scan there.
    const std::vector<std::string>& paths = context.samples.Paths();
    std::vector<Image> references(static_cast<std::size_t>(sampleCount));
    bool goOn = frameBuffer != nullptr && resultUsable;
    const bool couldSort = goOn;
    for (std::size_t i = 0; goOn && i < references.size() && i < paths.size(); ++i) {
        if (context.running.load() == 0) break;
        if (capture::GrabFrame(frameBuffer.get(), context.previewWindow, paths[i].c_str())) {
            references[i].reset(capture::FrameToImage(frameBuffer.get()));
        }
        if (references[i]) continue;
        const std::string question =
            SampleWithoutPictureText(context.samples.Label(static_cast<int>(i)), paths[i]);
        goOn =
            platform::MessageBox(context.mainWindow, question, platform::ApplicationName(),
                                 platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDNO;
    }
    // The samples that lie in the scan folder itself, by name: when the scan
    // moves one, the sample follows its file.
    std::vector<std::string> sampleNames(references.size());
    const std::string scanFolderResolved = platform::ResolvedPath(context.scanFolder);
    for (std::size_t i = 0; goOn && movesFiles && i < paths.size() && i < sampleNames.size(); ++i) {
        const auto slash = paths[i].find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : paths[i].substr(0, slash);
        if (platform::ResolvedPath(slash == 0 ? "/" : folder) == scanFolderResolved) {
            sampleNames[i] = paths[i].substr(slash == std::string::npos ? 0 : slash + 1);
        }
    }

    // File phase.
    std::optional<LinkKeeper> links;
    if (goOn && movesFiles) links.emplace(context.scanFolder);
    platform::FolderEnumeration walk;
    const bool walking = goOn && walk.Start(pattern);
    while (walking && context.running.load() != 0 && walk.HasNext()) {
        walk.Step();
        ++summary.processed;
        // Self and parent are no recordings; a folder without them (a mount
        // point of some file systems) has every entry examined.
        if (IsFolderSelfOrParent(walk.Name())) continue;
        EntryOutcome outcome;
        if (observer) {
            outcome.name = walk.Name();
            outcome.fullPath = walk.FullPath();
            outcome.distances.assign(references.size(), std::numeric_limits<double>::quiet_NaN());
        }
        if (!capture::GrabFrame(frameBuffer.get(), context.previewWindow,
                                walk.FullPath().c_str())) {
            if (observer) observer->OnEntry(outcome);
            continue;
        }
        Image frame(capture::FrameToImage(frameBuffer.get()));
        if (!frame) {
            if (observer) observer->OnEntry(outcome);
            continue;
        }
        outcome.hasFrame = true;
        const bool everySample = observer && observer->ComparesEverySample();
        for (std::size_t i = 0; i < references.size(); ++i) {
            if (!references[i]) continue;
            const double distance = CompareFrames(frame.get(), references[i].get());
            if (observer) outcome.distances[i] = distance;
            if (outcome.match >= 0 || !IsMatch(distance)) continue;
            outcome.match = static_cast<int>(i);
            if (movesFiles) {
                const std::string destination = sampleFolders[i] + "/" + walk.Name();
                outcome.move = platform::MoveFile(walk.FullPath(), destination, &context.running);
                if (outcome.move->result == platform::MoveResult::Moved) {
                    ++summary.moved;
                    links->Moved(walk.FullPath(), destination);
                    for (std::size_t sample = 0; sample < sampleNames.size(); ++sample) {
                        if (sampleNames[sample] == walk.Name()) {
                            context.samples.Relocate(static_cast<int>(sample), destination);
                        }
                    }
                } else if (outcome.move->result != platform::MoveResult::Stopped &&
                           summary.unmoved++ == 0) {
                    summary.firstFailure = *outcome.move;
                }
            }
            if (!everySample) break;
        }
        if (observer) observer->OnEntry(outcome);
        frame.reset();
        SendProgress(context, SCAN_PROGRESS_POS, summary.processed);
    }

    // End, reached on every path.
    frameBuffer.reset();
    references.clear();
    const std::int64_t end = platform::CalendarClock();
    capture::CaptureShutdown();
    summary.seconds = static_cast<std::int32_t>(end - start);
    // A folder that cannot be read or made is said to be so: a summary of
    // zeros would read as a folder without recordings. A scan the user ended
    // at a sample's question needs no summary.
    std::string text = SummaryText(summary);
    if (!resultUsable) {
        text = ResultFolderText(context.resultFolder);
    } else if (!readable) {
        text = UnreadableFolderText(context.scanFolder);
    }
    const bool endedAtQuestion = couldSort && !goOn;
    SendProgress(context, SCAN_PROGRESS_DONE, 0);
    if (!endedAtQuestion) {
        platform::MessageBox(context.mainWindow, text, platform::ApplicationName(),
                             platform::MB_OK);
    }
    return summary;
}

}  // namespace core
