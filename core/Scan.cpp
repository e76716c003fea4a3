#include "core/Scan.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/ExaminationPipeline.h"
#include "core/Examiner.h"
#include "core/GreyHistogram.h"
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
          pattern_(context.scanFolder + "/*") {}

    ScanResult Run() {
        std::unique_ptr<std::uint8_t[]> frameBuffer = source_();
        start_ = platform::CalendarClock();
        const bool sortable = Prepare() && frameBuffer != nullptr;
        MakeExaminer(std::move(frameBuffer));
        {
            Settler settler(context_, options_, observer_, result_.summary, *examiner_);
            if (sortable && TakeSamples(settler)) Walk(settler);
        }
        Finish();
        return result_;
    }

private:
    // The result folder and a folder per sample, the entries counted, the
    // player started. False when nothing can be sorted: the scan then goes
    // straight to its end.
    bool Prepare() {
        // The scan folder first: a folder that cannot be listed is said
        // before anything else is asked or made, and nothing is.
        platform::FolderEnumeration counter;
        readable_ = counter.Start(pattern_);
        while (readable_ && counter.HasNext()) {
            counter.Step();
            ++result_.summary.total;
        }
        observer_.OnRange(result_.summary.total);

        // A dry run leaves the disk as it found it. A result folder that is
        // missing (chosen, then deleted or unmounted) is made again.
        const bool resultUsable =
            readable_ && (!options_.movesFiles || platform::CreateFolders(context_.resultFolder));
        if (!readable_) {
            result_.end = ScanEnd::ScanFolderUnreadable;
        } else if (!resultUsable) {
            result_.end = ScanEnd::ResultFolderUnusable;
        }
        for (int i = 0; resultUsable && options_.movesFiles && i < context_.samples.Count(); ++i) {
            const std::string folder = context_.resultFolder + "/" + context_.samples.Label(i);
            platform::CreateFolder(folder);
            // Copies that an earlier scan left unfinished when it was killed.
            platform::RemoveLeftoverTemporaries(folder);
        }

        // Several workers grab at once, each on its own, and a host that
        // shows no picture has no use for the window's way: the player then
        // notifies no window.
        workers_ = std::max(1, options_.workers);
        alone_ = workers_ > 1 || !options_.showsPictures;
        capture::CaptureStartup(alone_ ? nullptr : context_.mainWindow);
        return resultUsable;
    }

    // The one grab path of the scan's thread: the window's (preview and
    // notifications), or one of its own.
    void MakeExaminer(std::unique_ptr<std::uint8_t[]> frameBuffer) {
        if (alone_) {
            examiner_ = std::make_unique<OwnGrab>(std::move(frameBuffer));
        } else {
            examiner_ =
                std::make_unique<SharedGrab>(std::move(frameBuffer), context_.previewWindow);
        }
    }

    // Each sample's reference. A sample that gives no picture is said before
    // anything is sorted, and the user may end the scan there. Each
    // sample's histogram is built once a scan and each entry's once, not
    // once a comparison: the distances are the same to the bit.
    bool TakeSamples(Settler& settler) {
        CompareOnCallingThread();
        const std::vector<std::string>& paths = context_.samples.Paths();
        const int count = context_.samples.Count();
        bool goOn = true;
        for (int i = 0; i < count; ++i) {
            GreyHistogram reference(nullptr);
            const bool take =
                goOn && context_.running.load() != 0 && static_cast<std::size_t>(i) < paths.size();
            if (take) {
                const std::string& path = paths[static_cast<std::size_t>(i)];
                if (ReadsAhead()) {
                    capture::NextRecordings(std::vector<std::string>(
                        paths.begin() + i,
                        paths.begin() +
                            std::min<std::size_t>(paths.size(), i + kEntriesReadAhead)));
                }
                std::shared_ptr<const Picture> picture;
                examiner_->Grab(path, &reference, options_.keepsPictures ? &picture : nullptr);
                observer_.OnSample(i, context_.samples.Label(i), path, picture.get());
                if (!reference.HasHistogram()) {
                    goOn = observer_.OnSampleWithoutPicture(context_.samples.Label(i), path);
                }
            }
            settler.AddReference(std::move(reference));
        }
        if (!goOn) result_.end = ScanEnd::EndedAtSample;
        return goOn;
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
                examiners.push_back(std::make_unique<OwnGrab>(std::move(buffer)));
            }
            pipeline =
                std::make_unique<ExaminationPipeline>(std::move(examiners), options_.keepsPictures);
        }
        const ExaminationPipeline::Settle settleExamined =
            [&](EntryOutcome& outcome, GreyHistogram& histogram, std::int32_t processed) {
                return settler.SettleExamined(outcome, histogram, processed);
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
        // The window's one worker tells the player which recordings come
        // next, so that they are decoded on the other cores meanwhile; the
        // entries are read from the folder that far ahead of the one
        // examined, and taken, counted and stopped at as before.
        const std::size_t ahead = ReadsAhead() ? kEntriesReadAhead : 0;
        std::deque<Entry> pending;
        while (started && context_.running.load() != 0) {
            while (pending.size() <= ahead && walk->HasNext()) {
                walk->Step();
                pending.push_back(Entry{walk->Name(), walk->FullPath()});
            }
            if (pending.empty()) break;
            Entry entry = std::move(pending.front());
            pending.pop_front();
            ++summary.processed;
            // Self and parent are no recordings; a folder without them (a
            // mount point of some file systems) has every entry examined.
            if (IsFolderSelfOrParent(entry.name)) continue;
            if (ahead > 0) {
                std::vector<std::string> next{entry.fullPath};
                for (const Entry& later : pending) {
                    if (!IsFolderSelfOrParent(later.name)) next.push_back(later.fullPath);
                }
                capture::NextRecordings(next);
            }
            EntryOutcome outcome;
            outcome.name = std::move(entry.name);
            outcome.fullPath = std::move(entry.fullPath);
            if (pipeline) {
                pipeline->Add(std::move(outcome), summary.processed, settleExamined);
                continue;
            }
            GreyHistogram histogram(nullptr);
            examiner_->Examine(&outcome, &histogram, options_.keepsPictures);
            if (!settler.Settle(outcome, histogram, summary.processed)) break;
        }
        if (pipeline) pipeline->Drain(settleExamined);
        if (settler.StoppedAt()) summary.processed = *settler.StoppedAt();
    }

    struct Entry {
        std::string name;
        std::string fullPath;
    };
    // How many entries beyond the one examined the player is told of: enough
    // to keep every core decoding, few enough that memory stays flat.
    static constexpr std::size_t kEntriesReadAhead = 5;

    bool ReadsAhead() const { return !alone_; }

    // Reached on every path: the frame buffer goes, then the player.
    void Finish() {
        examiner_.reset();
        const std::int64_t end = platform::CalendarClock();
        capture::CaptureShutdown();
        result_.summary.seconds = static_cast<std::int32_t>(end - start_);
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
    int workers_ = 1;
    bool alone_ = false;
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
