#include "core/Scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/FrameGrabber.h"
#include "core/ExaminationPipeline.h"
#include "core/Examiner.h"
#include "core/GreyHistogram.h"
#include "core/KeptSamples.h"
#include "core/Settler.h"
#include "core/rules/Fingerprint.h"
#include "platform/CalendarClock.h"
#include "platform/Descriptors.h"
#include "platform/FolderHold.h"
#include "platform/FolderWalk.h"
#include "platform/LeftoverCleaner.h"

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
            Settler settler(context_, options_, observer_, result_.summary, *examiner_, labels_);
            settler.UseFolders(*folders_, std::move(cameraFolders_));
            if (sortable && TakeSamples(settler)) Walk(settler);
        }
        Finish();
        return result_;
    }

private:
    // The entries counted, the result folder and a folder per sample, the
    // player started (Finish shuts it down on every path). False when
    // nothing can be sorted: the scan then goes straight to its end.
    bool Prepare() {
        // The labels cannot change while the scan runs, and in the window
        // each read is a round trip to its thread: read once, here.
        const int samples = context_.samples.Count();
        for (int i = 0; i < samples; ++i) labels_.push_back(context_.samples.Label(i));
        // The scan folder first, claimed once and listed through the
        // descriptor held: a folder that cannot be listed is said before
        // anything else is asked or made, and nothing is. A folder another
        // scan holds is said as soon, and nothing is made either.
        folders_ = options_.folders;
        if (folders_ == nullptr) {
            folders_ = &ownFolders_;
            ownFolders_.ClaimScan(context_.scanFolder);
        }
        const platform::Folder& scanFolder = folders_->Scan().folder();
        platform::FolderEnumeration counter;
        readable_ = counter.Start(scanFolder);
        if (readable_) {
            if (folders_->Scan().state() == platform::FolderHold::State::Busy) {
                result_.end = ScanEnd::ScanFolderBusy;
            } else if (options_.movesFiles) {
                // Links that an earlier scan was about to swap in for the
                // user's when it was killed: never taken for recordings.
                // Counted afresh without them.
                if (platform::RemoveLeftoverTemporaries(scanFolder.Fd()) > 0) {
                    readable_ = counter.Start(scanFolder);
                }
            }
        }
        if (!readable_) result_.end = ScanEnd::ScanFolderUnreadable;
        const bool free = result_.end != ScanEnd::ScanFolderBusy;
        while (readable_ && free && counter.HasNext()) {
            counter.Step();
            ++result_.summary.total;
        }
        observer_.OnRange(result_.summary.total);
        const bool resultUsable = readable_ && free && PrepareResultFolder();
        capture::CaptureStartup(alone_ ? nullptr : context_.mainWindow);
        return resultUsable;
    }

    // The result folder made when missing, writable, held, and each camera's
    // folder open in it and cleaned of an earlier scan's leftovers. False,
    // with the scan's end set, when nothing can be sorted into it.
    bool PrepareResultFolder() {
        // Claimed once: made when missing (chosen, then deleted or
        // unmounted), opened, held and checked for writing on the one
        // descriptor every move then goes through. A dry run leaves the disk
        // as it found it. One that cannot be written to is said before a
        // single recording is examined, not after a scan whose every move
        // fails. Held before anything in it is made or cleaned: an earlier
        // scan's leftovers are told from a running scan's copies only so. A
        // result folder that is the scan folder is held once.
        if (folders_ == &ownFolders_) {
            ownFolders_.ClaimResult(context_.resultFolder, options_.movesFiles, true);
        }
        const platform::FolderHold& result = folders_->Result();
        if (options_.movesFiles && result.state() == platform::FolderHold::State::Failed) {
            result_.resultFolderError = result.Error();
            result_.end = ScanEnd::ResultFolderUnusable;
            return false;
        }
        if (result.state() == platform::FolderHold::State::Busy) {
            result_.end = ScanEnd::ResultFolderBusy;
            return false;
        }
        if (!options_.movesFiles) return true;
        // A camera's folder is never reached through a link, and one that is
        // a link or no folder is said by the moves into it. Folders of
        // earlier runs are used as they are.
        const platform::Folder& resultFolder = folders_->ResultNow();
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            cameraFolders_.push_back(platform::Folder::OpenIn(resultFolder, labels_[i], true));
            // Copies that an earlier scan left unfinished when it was killed.
            if (cameraFolders_.back().Valid()) {
                platform::RemoveLeftoverTemporaries(cameraFolders_.back().Fd());
            }
        }
        return true;
    }

    // The one grab path of the scan's thread: the window's (preview and
    // notifications), or one of its own.
    void MakeExaminer(std::unique_ptr<std::uint8_t[]> frameBuffer) {
        if (alone_) {
            examiner_ = std::make_unique<OwnGrab>(*options_.rule, std::move(frameBuffer),
                                                  &context_.running);
        } else {
            examiner_ = std::make_unique<SharedGrab>(*options_.rule, std::move(frameBuffer),
                                                     context_.previewWindow, &context_.running);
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
        const int count = static_cast<int>(labels_.size());
        bool goOn = true;
        if (options_.keptSamples != nullptr) options_.keptSamples->Begin();
        for (int i = 0; i < count; ++i) {
            CameraPictures pictures;
            const bool take =
                goOn && context_.running.load() != 0 && static_cast<std::size_t>(i) < paths.size();
            if (take) {
                const std::string& path = paths[static_cast<std::size_t>(i)];
                if (ReadsAhead()) {
                    capture::NextRecordings(
                        std::vector<std::string>(
                            paths.begin() + i,
                            paths.begin() +
                                std::min<std::size_t>(paths.size(), i + kEntriesReadAhead)),
                        ReadsAheadInGrey());
                }
                const std::string& label = labels_[static_cast<std::size_t>(i)];
                std::shared_ptr<const Picture> picture;
                playerapi::FrameStatus status = playerapi::FrameStatus::Ok;
                pictures.push_back(TakeSample(i, label, path, &picture, &status));
                observer_.OnSample(i, label, path, picture.get());
                bool matchable = pictures.back().CanMatch();
                for (const std::string& more : context_.samples.MorePictures(i)) {
                    picture.reset();
                    pictures.push_back(TakeSample(i, label, more, &picture, nullptr));
                    observer_.OnSamplePicture(i, label, more, picture.get());
                    matchable = matchable || pictures.back().CanMatch();
                }
                // Ok with nothing to match by: only flat pictures. A grab
                // cut short by a stop says nothing of the sample.
                if (!matchable && context_.running.load() != 0)
                    goOn = observer_.OnSampleWithoutPicture(label, path, status);
            }
            settler.AddReference(std::move(pictures));
        }
        if (!goOn) result_.end = ScanEnd::EndedAtSample;
        // Only once every sample was read: a stop leaves all that was kept.
        if (goOn && context_.running.load() != 0 && options_.keptSamples != nullptr) {
            options_.keptSamples->End();
        }
        return goOn;
    }

    // Take for a picture of the sample at `position`: in a watch, what it
    // gives now is kept, and what it gave before stands in for nothing now
    // (a sample removed or spoilt while the watch runs), said. A grab cut
    // short by a stop says nothing of the sample.
    Fingerprint TakeSample(int position, const std::string& label, const std::string& path,
                           std::shared_ptr<const Picture>* picture,
                           playerapi::FrameStatus* status) {
        playerapi::FrameStatus grabbed = playerapi::FrameStatus::Ok;
        Fingerprint fingerprint = Take(path, picture, &grabbed);
        if (status != nullptr) *status = grabbed;
        KeptSamples* const kept = options_.keptSamples;
        if (kept == nullptr || context_.running.load() == 0) return fingerprint;
        if (fingerprint.CanMatch()) {
            kept->Keep(path, *options_.rule,
                       KeptSamples::Kept{fingerprint, *picture, platform::CalendarClock()});
            return fingerprint;
        }
        const KeptSamples::Kept* before = kept->Use(path, *options_.rule);
        if (before == nullptr) return fingerprint;
        observer_.OnSampleKept(position, label, path, grabbed, before->readAt);
        *picture = before->picture;
        if (status != nullptr) *status = playerapi::FrameStatus::Ok;
        return before->fingerprint;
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
        // Where no camera is found during the scan, the samples given are
        // every camera: what matches none of them is looked past where it
        // is examined. A camera found may match a first picture that none
        // given does, so under discovery the settling looks past them.
        std::shared_ptr<const std::vector<CameraPictures>> given;
        if (!options_.discoversSamples) {
            given = std::make_shared<const std::vector<CameraPictures>>(settler.References());
        }
        examiner_->UseSamples(given);
        std::unique_ptr<ExaminationPipeline> pipeline;
        // Each worker holds the recording it examines open, while the
        // settling moves (a copy, its source, the report): under a limit of
        // descriptors too low for all of them, fewer workers, or none, for
        // an open refused for want of one would tell of a recording that
        // cannot be read.
        const int workers =
            std::min(workers_, std::max(0, platform::DescriptorsLeft() - kDescriptorsSettling));
        if (workers > 1) {
            std::vector<std::unique_ptr<Examiner>> examiners;
            for (int i = 0; i < workers; ++i) {
                std::unique_ptr<std::uint8_t[]> buffer = source_();
                if (!buffer) break;  // fewer workers, then
                examiners.push_back(std::make_unique<OwnGrab>(*options_.rule, std::move(buffer),
                                                              &context_.running));
                examiners.back()->UseSamples(given);
            }
            pipeline =
                std::make_unique<ExaminationPipeline>(std::move(examiners), options_.keepsPictures);
        }
        const ExaminationPipeline::Settle settleExamined =
            [&](EntryOutcome& outcome, Fingerprint& fingerprint, std::int32_t processed) {
                return settler.SettleExamined(outcome, fingerprint, processed);
            };
        if (options_.entries != nullptr) {
            TakeArrivals(*options_.entries, settler, pipeline.get(), settleExamined);
        } else {
            WalkFolder(settler, pipeline.get(), settleExamined);
        }
        // The walk may have run ahead of what was settled: after a stop, the
        // scan has processed what was settled before it.
        if (settler.StoppedAt()) result_.summary.processed = *settler.StoppedAt();
    }

    // Hands one entry to a worker, or examines and settles it here; false
    // once the scan has stopped. One whose move is tried again, unchanged
    // since it was examined, is not examined again: a decode a listing for a
    // recording stuck behind a full disk or a name taken, for nothing.
    bool Take(EntryOutcome outcome, Settler& settler, ExaminationPipeline* pipeline,
              const ExaminationPipeline::Settle& settleExamined) {
        Fingerprint fingerprint;
        const bool examined = settler.KeptExamination(&outcome, &fingerprint);
        if (pipeline != nullptr) {
            // A stop ends the walk through `running` alone; what the
            // workers still hold is then dropped, not settled.
            if (examined) {
                pipeline->AddExamined(std::move(outcome), std::move(fingerprint),
                                      result_.summary.processed, settleExamined);
            } else {
                pipeline->Add(std::move(outcome), result_.summary.processed, settleExamined);
            }
            return true;
        }
        if (!examined) examiner_->Examine(&outcome, &fingerprint, options_.keepsPictures);
        return settler.Settle(outcome, fingerprint, result_.summary.processed);
    }

    // The entries as a source hands them over, each batch settled in full
    // before the source waits for more: no recording waits for the next
    // one to arrive. A recording that arrives alone (as a recorder's clips
    // mostly do) is examined here, on the scan's thread: a worker would buy
    // nothing but two thread switches and a decoder that has gone cold on
    // another core. Only a batch of several goes to the workers.
    void TakeArrivals(EntrySource& source, Settler& settler, ExaminationPipeline* pipeline,
                      const ExaminationPipeline::Settle& settleExamined) {
        const auto running = [&] { return context_.running.load() != 0; };
        bool goingOn = true;
        while (goingOn && running()) {
            EntrySource::Entry entry;
            EntrySource::Entry following;
            bool haveFollowing = false;
            bool first = true;
            while (goingOn && running()) {
                if (haveFollowing) {
                    entry = std::move(following);
                    haveFollowing = false;
                } else if (!source.Next(&entry)) {
                    break;
                }
                ++result_.summary.processed;
                EntryOutcome outcome;
                outcome.name = std::move(entry.name);
                outcome.fullPath = std::move(entry.fullPath);
                outcome.examined =
                    platform::FileVersion::Of(folders_->Scan().folder(), outcome.name);
                // The pipeline is empty at a batch's start: what is settled
                // here keeps the order of the walk.
                ExaminationPipeline* through = pipeline;
                if (first && pipeline != nullptr) {
                    haveFollowing = running() && source.Next(&following);
                    if (!haveFollowing) through = nullptr;
                }
                first = false;
                goingOn = Take(std::move(outcome), settler, through, settleExamined);
            }
            if (pipeline != nullptr) pipeline->Drain(settleExamined);
            goingOn = goingOn && running() && source.Wait();
        }
    }

    void WalkFolder(Settler& settler, ExaminationPipeline* pipeline,
                    const ExaminationPipeline::Settle& settleExamined) {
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
        const bool started = walk->Start(folders_->Scan().folder());
        // The window's one worker tells the player which recordings come
        // next, so that they are decoded on the other cores meanwhile; the
        // entries are read from the folder that far ahead of the one
        // examined, and taken, counted and stopped at as before.
        const std::size_t ahead = ReadsAhead() ? kEntriesReadAhead : 0;
        std::deque<Entry> pending;
        while (started && context_.running.load() != 0) {
            while (pending.size() <= ahead && walk->HasNext()) {
                walk->Step();
                // Looked at before the player is told of it: a file renamed
                // over it or written into later is not the one examined.
                pending.push_back(
                    Entry{walk->Name(), walk->FullPath(),
                          platform::FileVersion::Of(folders_->Scan().folder(), walk->Name())});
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
                capture::NextRecordings(next, ReadsAheadInGrey());
            }
            EntryOutcome outcome;
            outcome.name = std::move(entry.name);
            outcome.fullPath = std::move(entry.fullPath);
            outcome.examined = entry.identity;
            if (!Take(std::move(outcome), settler, pipeline, settleExamined)) break;
        }
        if (pipeline != nullptr) pipeline->Drain(settleExamined);
    }

    struct Entry {
        std::string name;
        std::string fullPath;
        std::optional<platform::FileVersion> identity;
    };
    // How many entries beyond the one examined the player is told of: enough
    // to keep every core decoding, few enough that memory stays flat.
    static constexpr std::size_t kEntriesReadAhead = 5;
    // The descriptors the settling may hold at once beside the workers'
    // recordings: a move's source, its copy and the copy's folder, the
    // report, a recording looked at afresh.
    static constexpr int kDescriptorsSettling = 6;

    bool ReadsAhead() const { return !alone_; }
    // Whether the pictures read ahead are kept in grey too: the window's
    // grab asks for them under a rule of grey levels (see SharedGrab).
    bool ReadsAheadInGrey() const {
        return options_.rule->Form() == PictureForm::GreyLevels && capture::GrabsGreyLevels();
    }

    // Reached on every path: the frame buffer goes, then the player.
    void Finish() {
        examiner_.reset();
        const std::int64_t end = platform::CalendarClock();
        capture::CaptureShutdown();
        result_.summary.seconds = static_cast<std::int32_t>(end - start_);
        // The folders are free again before the end is told: the window's
        // summary stays open as long as its reader likes.
        ownFolders_.Release();
        observer_.OnEnd(result_);
    }

    ScanContext& context_;
    const ScanOptions options_;
    const FrameBufferSource source_;
    ScanObserver& observer_;
    ScanResult result_;
    std::int64_t start_ = 0;
    bool readable_ = false;
    ScanFolders ownFolders_;                       // when whoever started the scan claimed none
    ScanFolders* folders_ = nullptr;               // the folders claimed, its own or given
    std::vector<std::string> labels_;              // each sample's, read at the start
    std::vector<platform::Folder> cameraFolders_;  // each sample's, by position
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
