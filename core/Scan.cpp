#include "core/Scan.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/ExaminationPipeline.h"
#include "core/Examiner.h"
#include "core/GreyHistogram.h"
#include "core/Matching.h"
#include "core/Settler.h"
#include "platform/FileSystem.h"

namespace core {

namespace {

bool IsFolderSelfOrParent(const std::string& name) { return name == "." || name == ".."; }

// One scan, phase by phase: prepare the folders and the player, take the
// samples, walk the folder examining each entry, settle each one in the
// walk's order, and finish on every path.
class Scan {
public:
    Scan(ScanContext& context, const ScanOptions& options, FrameBufferSource source,
         ScanObserver& observer)
        : context_(context),
          options_(options),
          source_(source),
          observer_(observer),
          pattern_(context.scanFolder + "/*"),
          // Several workers grab at once, each on its own, and a host that
          // shows no picture has no use for the window's way: the player
          // then notifies no window.
          workers_(std::max(1, options.workers)),
          alone_(workers_ > 1 || !options.showsPictures) {}

    ScanResult Run() {
        std::unique_ptr<std::uint8_t[]> frameBuffer = source_();
        start_ = platform::CalendarClock();
        const bool sortable = Prepare() && frameBuffer != nullptr;
        MakeExaminer(std::move(frameBuffer));
        {
            // The settler borrows the examiner, so it goes before Finish
            // lets the examiner go.
            Settler settler(context_, options_, observer_, result_.summary, *examiner_);
            if (sortable && TakeSamples(settler)) Walk(settler);
        }
        Finish();
        return result_;
    }

private:
    // The result folder and a folder per sample, the entries counted, the
    // player started (Finish shuts it down on every path). False when
    // nothing can be sorted: the scan then goes straight to its end. A scan
    // folder that cannot be listed is only noted here: the samples are
    // still taken and asked about, and Finish says it, in the order the
    // window has always shown them.
    bool Prepare() {
        // A dry run leaves the disk as it found it. A result folder that is
        // missing (chosen, then deleted or unmounted) is made again.
        const bool resultUsable =
            !options_.movesFiles || platform::CreateFolders(context_.resultFolder);
        if (!resultUsable) result_.end = ScanEnd::ResultFolderUnusable;
        for (int i = 0; resultUsable && options_.movesFiles && i < context_.samples.Count(); ++i) {
            const std::string folder = context_.resultFolder + "/" + context_.samples.Label(i);
            platform::CreateFolder(folder);
            // Copies that an earlier scan left unfinished when it was killed.
            platform::RemoveLeftoverTemporaries(folder);
        }

        platform::FolderEnumeration counter;
        readable_ = counter.Start(pattern_);
        while (readable_ && counter.HasNext()) {
            counter.Step();
            ++result_.summary.total;
        }
        observer_.OnRange(result_.summary.total);
        capture::CaptureStartup(alone_ ? nullptr : context_.mainWindow);
        return resultUsable;
    }

    // The one grab path of the scan's thread: the window's (preview and
    // notifications), or one of its own.
    void MakeExaminer(std::unique_ptr<std::uint8_t[]> frameBuffer) {
        if (alone_) {
            examiner_ = std::make_unique<OwnGrab>(options_.rule, std::move(frameBuffer));
        } else {
            examiner_ = std::make_unique<SharedGrab>(options_.rule, std::move(frameBuffer),
                                                     context_.previewWindow);
        }
    }

    // Each sample's pictures. A sample that gives no picture it can match
    // by is said before anything is sorted, and the user may end the scan
    // there. Each picture's fingerprint is taken once a scan and each
    // entry's once, not once a comparison: the distances are the same to
    // the bit.
    bool TakeSamples(Settler& settler) {
        CompareOnCallingThread();  // before the first fingerprint is taken
        const std::vector<std::string>& paths = context_.samples.Paths();
        const int count = context_.samples.Count();
        bool goOn = true;
        for (int i = 0; i < count; ++i) {
            CameraPictures pictures;
            const bool take =
                goOn && context_.running.load() != 0 && static_cast<std::size_t>(i) < paths.size();
            if (take) {
                const std::string& path = paths[static_cast<std::size_t>(i)];
                const std::string label = context_.samples.Label(i);
                std::shared_ptr<const Picture> picture;
                playerapi::FrameStatus status = playerapi::FrameStatus::Ok;
                pictures.push_back(Take(path, &picture, &status));
                observer_.OnSample(i, label, path, picture.get());
                bool matchable = pictures.back().CanMatch();
                for (const std::string& more : context_.samples.MorePictures(i)) {
                    picture.reset();
                    pictures.push_back(Take(more, &picture, nullptr));
                    observer_.OnSamplePicture(i, label, more, picture.get());
                    matchable = matchable || pictures.back().CanMatch();
                }
                // Ok with nothing to match by: only flat pictures.
                if (!matchable) goOn = observer_.OnSampleWithoutPicture(label, path, status);
            }
            settler.AddReference(std::move(pictures));
        }
        if (!goOn) result_.end = ScanEnd::EndedAtSample;
        return goOn;
    }

    // The fingerprint of a sample's picture at `path`, the picture itself
    // when pictures are kept, and why there is none into `status`.
    Fingerprint Take(const std::string& path, std::shared_ptr<const Picture>* picture,
                     playerapi::FrameStatus* status) {
        Fingerprint fingerprint;
        const playerapi::FrameStatus grabbed =
            examiner_->Grab(path, &fingerprint, options_.keepsPictures ? picture : nullptr);
        if (status != nullptr) *status = grabbed;
        return fingerprint;
    }

    // Each entry examined, then settled in the order of the walk; with
    // several workers the examining runs ahead on their threads.
    void Walk(Settler& settler) {
        settler.BeginEntries();
        std::unique_ptr<ExaminationPipeline> pipeline;
        if (workers_ > 1) {
            std::vector<std::unique_ptr<Examiner>> examiners;
            for (int i = 0; i < workers_; ++i) {
                std::unique_ptr<std::uint8_t[]> buffer = source_();
                if (!buffer) break;  // fewer workers, then
                examiners.push_back(std::make_unique<OwnGrab>(options_.rule, std::move(buffer)));
            }
            pipeline =
                std::make_unique<ExaminationPipeline>(std::move(examiners), options_.keepsPictures);
        }
        const ExaminationPipeline::Settle settleExamined =
            [&](EntryOutcome& outcome, Fingerprint& fingerprint, std::int32_t processed) {
                return settler.SettleExamined(outcome, fingerprint, processed);
            };
        // Discovery takes the entries in the order of their names, so that
        // which recording becomes which camera's sample does not depend on
        // the file system's order.
        std::unique_ptr<platform::FolderWalk> walk;
        if (options_.discoversSamples) {
            walk = std::make_unique<platform::SortedFolder>();
        } else {
            walk = std::make_unique<platform::FolderEnumeration>();
        }
        ScanSummary& summary = result_.summary;
        const bool started = walk->Start(pattern_);
        while (started && context_.running.load() != 0 && walk->HasNext()) {
            walk->Step();
            ++summary.processed;
            // Self and parent are no recordings; a folder without them (a
            // mount point of some file systems) has every entry examined.
            if (IsFolderSelfOrParent(walk->Name())) continue;
            EntryOutcome outcome;
            outcome.name = walk->Name();
            outcome.fullPath = walk->FullPath();
            if (pipeline) {
                // A stop ends the walk through `running` alone; what the
                // workers still hold is then dropped, not settled.
                pipeline->Add(std::move(outcome), summary.processed, settleExamined);
                continue;
            }
            Fingerprint fingerprint;
            examiner_->Examine(&outcome, &fingerprint, options_.keepsPictures);
            if (!settler.Settle(outcome, fingerprint, summary.processed)) break;
        }
        if (pipeline) pipeline->Drain(settleExamined);
        // The walk may have run ahead of what was settled: after a stop, the
        // scan has processed what was settled before it.
        if (settler.StoppedAt()) summary.processed = *settler.StoppedAt();
    }

    // Reached on every path: the frame buffer goes, then the player.
    void Finish() {
        examiner_.reset();
        const std::int64_t end = platform::CalendarClock();
        capture::CaptureShutdown();
        result_.summary.seconds = static_cast<std::int32_t>(end - start_);
        if (result_.end == ScanEnd::Finished && !readable_) {
            result_.end = ScanEnd::ScanFolderUnreadable;
        }
        observer_.OnEnd(result_);
    }

    ScanContext& context_;
    const ScanOptions options_;
    const FrameBufferSource source_;
    ScanObserver& observer_;
    const std::string pattern_;
    ScanResult result_;
    std::int64_t start_ = 0;
    bool readable_ = false;
    const int workers_;
    const bool alone_;
    std::unique_ptr<Examiner> examiner_;
};

}  // namespace

std::unique_ptr<std::uint8_t[]> AllocateFrameBuffer() {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[capture::kFrameBufferSize]);
}

ScanResult RunScan(ScanContext& context, const ScanOptions& options, FrameBufferSource source,
                   ScanObserver& observer) {
    return Scan(context, options, source, observer).Run();
}

}  // namespace core
