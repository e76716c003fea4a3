#include "core/ScanWorker.h"

#include <opencv2/core/core_c.h>

#include <limits>
#include <new>
#include <optional>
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

}  // namespace

std::unique_ptr<std::uint8_t[]> AllocateFrameBuffer() {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[capture::kFrameBufferSize]);
}

void ScanWorker(ScanContext* context) {
    WindowScanReport report(*context);
    RunScan(*context, &AllocateFrameBuffer, report);
}

ScanResult RunScan(ScanContext& context, FrameBufferSource source, ScanObserver& observer) {
    ScanResult result;
    ScanSummary& summary = result.summary;

    // Preparation.
    const std::string pattern = context.scanFolder + "/*";
    std::unique_ptr<std::uint8_t[]> frameBuffer = source();
    const std::int64_t start = platform::CalendarClock();

    const int sampleCount = context.samples.Count();
    std::vector<std::string> sampleFolders;
    sampleFolders.reserve(static_cast<std::size_t>(sampleCount));
    // A dry run leaves the disk as it found it. A result folder that is
    // missing (chosen, then deleted or unmounted) is made again.
    const bool movesFiles = observer.MovesFiles();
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
    observer.OnRange(summary.total);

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
        if (capture::GrabFrame(frameBuffer.get(), context.previewWindow, paths[i].c_str()) ==
            capture::GrabStatus::Ok) {
            references[i].reset(capture::FrameToImage(frameBuffer.get()));
        }
        if (references[i]) continue;
        goOn =
            observer.OnSampleWithoutPicture(context.samples.Label(static_cast<int>(i)), paths[i]);
    }
    // The samples that lie in the scan folder itself, by name: when the scan
    // moves one, the sample follows its file.
    std::vector<std::string> sampleNames(references.size());
    const std::string scanFolderResolved = platform::ResolvedPath(context.scanFolder);
    for (std::size_t i = 0; goOn && movesFiles && i < paths.size() && i < sampleNames.size(); ++i) {
        if (platform::ResolvedPath(platform::ParentFolder(paths[i])) == scanFolderResolved) {
            sampleNames[i] = paths[i].substr(paths[i].find_last_of('/') + 1);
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
        outcome.name = walk.Name();
        outcome.fullPath = walk.FullPath();
        outcome.distances.assign(references.size(), std::numeric_limits<double>::quiet_NaN());
        outcome.grab =
            capture::GrabFrame(frameBuffer.get(), context.previewWindow, walk.FullPath().c_str());
        Image frame;
        if (outcome.grab == capture::GrabStatus::Ok) {
            frame.reset(capture::FrameToImage(frameBuffer.get()));
            // A size the buffer cannot hold gives no image: no picture.
            if (!frame) outcome.grab = capture::GrabStatus::NoPicture;
        }
        if (!frame) {
            observer.OnEntry(outcome);
            continue;
        }
        const bool everySample = observer.ComparesEverySample();
        for (std::size_t i = 0; i < references.size(); ++i) {
            if (!references[i]) continue;
            const double distance = CompareFrames(frame.get(), references[i].get());
            outcome.distances[i] = distance;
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
        observer.OnEntry(outcome);
        frame.reset();
        observer.OnPosition(summary.processed);
    }

    // End, reached on every path.
    frameBuffer.reset();
    references.clear();
    const std::int64_t end = platform::CalendarClock();
    capture::CaptureShutdown();
    summary.seconds = static_cast<std::int32_t>(end - start);
    if (!resultUsable) {
        result.end = ScanEnd::ResultFolderUnusable;
    } else if (couldSort && !goOn) {
        result.end = ScanEnd::EndedAtSample;
    } else if (!readable) {
        result.end = ScanEnd::ScanFolderUnreadable;
    }
    observer.OnEnd(result);
    return result;
}

}  // namespace core
