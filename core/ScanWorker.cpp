#include "core/ScanWorker.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/ExaminationPipeline.h"
#include "core/Examiner.h"
#include "core/GreyHistogram.h"
#include "core/LinkKeeper.h"
#include "platform/FileSystem.h"

namespace core {

namespace {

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

    // Several workers grab at once, each on its own, and a host that shows
    // no picture has no use for the window's way: the player then notifies
    // no window.
    const int workers = std::max(1, observer.Workers());
    const bool alone = workers > 1 || !observer.ShowsPictures();
    capture::CaptureStartup(alone ? nullptr : context.mainWindow);

    // Sample phase. Without a frame buffer nothing can be grabbed, and
    // without a result folder nothing can be sorted: the scan goes straight
    // to its end. A sample that gives no picture is said before anything is
    // sorted, and the user may end the scan there. Each sample's histogram
    // is built once a scan and each entry's once, not once a comparison:
    // the distances are the same to the bit.
    CompareOnCallingThread();
    const std::vector<std::string>& paths = context.samples.Paths();
    std::vector<GreyHistogram> references;
    references.reserve(static_cast<std::size_t>(sampleCount));
    for (int i = 0; i < sampleCount; ++i) references.emplace_back(nullptr);
    bool goOn = frameBuffer != nullptr && resultUsable;
    const bool couldSort = goOn;
    SharedGrab sharedGrab(frameBuffer.get(), context.previewWindow);
    // Grabbing alone, the samples too are grabbed that way, and so is every
    // entry when one worker examines them.
    std::unique_ptr<OwnGrab> ownGrab;
    if (alone && frameBuffer) ownGrab = std::make_unique<OwnGrab>(std::move(frameBuffer));
    Examiner& oneGrab = ownGrab ? static_cast<Examiner&>(*ownGrab) : sharedGrab;
    const bool pictures = observer.WantsPictures();
    for (std::size_t i = 0; goOn && i < references.size() && i < paths.size(); ++i) {
        if (context.running.load() == 0) break;
        std::shared_ptr<const Picture> picture;
        oneGrab.Grab(paths[i], &references[i], pictures ? &picture : nullptr);
        observer.OnSample(static_cast<int>(i), context.samples.Label(static_cast<int>(i)), paths[i],
                          picture.get());
        if (references[i].HasHistogram()) continue;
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

    // File phase: each entry examined, then settled (moved, told) in the
    // order of the walk.
    std::optional<LinkKeeper> links;
    if (goOn && movesFiles) links.emplace(context.scanFolder);
    const bool discovering = observer.DiscoversSamples();
    // The walk's count up to the first entry left unsettled by a stop.
    std::optional<std::int32_t> stoppedAt;
    const auto settle = [&](EntryOutcome& outcome, GreyHistogram& histogram,
                            std::int32_t processed) {
        // A stop means no move starts after it, whatever was examined in the
        // meantime: such entries are neither moved nor told nor counted.
        if (context.running.load() == 0) {
            if (!stoppedAt) stoppedAt = processed - 1;
            return false;
        }
        Compare(histogram, references, &outcome);
        if (discovering && outcome.hasFrame() && outcome.match < 0) {
            // A camera of its own: this recording becomes its sample, with
            // the next label, and is sorted into its folder like any match.
            const int position = context.samples.Count();
            context.samples.AddSample(outcome.fullPath);
            sampleFolders.push_back(context.resultFolder + "/" + context.samples.Label(position));
            if (movesFiles) {
                platform::CreateFolder(sampleFolders.back());
                platform::RemoveLeftoverTemporaries(sampleFolders.back());
            }
            outcome.distances.push_back(GreyHistogram::Distance(histogram, histogram));
            outcome.match = position;
            outcome.becameSample = true;
            references.push_back(std::move(histogram));
            sampleNames.push_back(outcome.name);
            observer.OnSample(position, context.samples.Label(position), outcome.fullPath,
                              outcome.picture.get());
        }
        if (outcome.match >= 0) {
            outcome.matchLabel = context.samples.Label(outcome.match);
        }
        if (outcome.match >= 0 && movesFiles) {
            const std::string destination =
                sampleFolders[static_cast<std::size_t>(outcome.match)] + "/" + outcome.name;
            outcome.move = platform::MoveFile(outcome.fullPath, destination, &context.running);
            if (outcome.move->result == platform::MoveResult::Moved) {
                ++summary.moved;
                for (const LinkKeeper::Failure& failure :
                     links->Moved(outcome.fullPath, destination)) {
                    if (summary.linksNotRepointed++ == 0) summary.firstLinkError = failure.error;
                    observer.OnLinkNotRepointed(failure.link, failure.error);
                }
                for (std::size_t sample = 0; sample < sampleNames.size(); ++sample) {
                    if (sampleNames[sample] == outcome.name) {
                        context.samples.Relocate(static_cast<int>(sample), destination);
                    }
                }
            } else if (outcome.move->result != platform::MoveResult::Stopped &&
                       summary.unmoved++ == 0) {
                summary.firstFailure = *outcome.move;
            }
        }
        observer.OnEntry(outcome);
        if (outcome.hasFrame()) observer.OnPosition(processed);
        return true;
    };
    // A link to an entry of the scan folder leads nowhere from the moment
    // that entry moves until the link is pointed at its new place; a worker
    // that looked at it then saw nothing. Looked at again here, where the
    // moves are made, it gives what one worker alone would have seen.
    const auto settleExamined = [&](EntryOutcome& outcome, GreyHistogram& histogram,
                                    std::int32_t processed) {
        if (context.running.load() != 0 && !outcome.hasFrame() && links &&
            links->LeadsIntoFolder(outcome.fullPath)) {
            histogram = GreyHistogram(nullptr);
            outcome.picture.reset();
            oneGrab.Examine(&outcome, &histogram, pictures);
        }
        return settle(outcome, histogram, processed);
    };
    std::unique_ptr<ExaminationPipeline> pipeline;
    if (goOn && workers > 1) {
        std::vector<std::unique_ptr<Examiner>> examiners;
        for (int i = 0; i < workers; ++i) {
            std::unique_ptr<std::uint8_t[]> buffer = source();
            if (!buffer) break;  // fewer workers, then
            examiners.push_back(std::make_unique<OwnGrab>(std::move(buffer)));
        }
        pipeline = std::make_unique<ExaminationPipeline>(std::move(examiners), pictures);
    }
    // Discovery takes the entries in the order of their names, so that
    // which recording becomes which camera's sample does not depend on the
    // file system's order.
    platform::FolderEnumeration inFolderOrder;
    platform::SortedFolder byName;
    const auto walking = [&] { return discovering ? byName.HasNext() : inFolderOrder.HasNext(); };
    const bool started =
        goOn && (discovering ? byName.Start(pattern) : inFolderOrder.Start(pattern));
    std::string name;
    std::string fullPath;
    const auto step = [&] {
        if (discovering) {
            byName.Step();
            name = byName.Name();
            fullPath = byName.FullPath();
        } else {
            inFolderOrder.Step();
            name = inFolderOrder.Name();
            fullPath = inFolderOrder.FullPath();
        }
    };
    while (started && context.running.load() != 0 && walking()) {
        step();
        ++summary.processed;
        // Self and parent are no recordings; a folder without them (a mount
        // point of some file systems) has every entry examined.
        if (IsFolderSelfOrParent(name)) continue;
        EntryOutcome outcome;
        outcome.name = name;
        outcome.fullPath = fullPath;
        if (pipeline) {
            pipeline->Add(std::move(outcome), summary.processed, settleExamined);
            continue;
        }
        GreyHistogram histogram(nullptr);
        oneGrab.Examine(&outcome, &histogram, pictures);
        if (!settle(outcome, histogram, summary.processed)) break;
    }
    if (pipeline) pipeline->Drain(settleExamined);
    pipeline.reset();
    if (stoppedAt) summary.processed = *stoppedAt;

    // End, reached on every path.
    frameBuffer.reset();
    ownGrab.reset();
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
