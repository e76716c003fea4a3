#include "core/Settler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "platform/Folder.h"
#include "platform/Move.h"
#include "platform/Paths.h"

namespace core {

Settler::Settler(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
                 ScanSummary& summary, Examiner& examiner, std::vector<std::string> labels)
    : context_(context),
      options_(options),
      observer_(observer),
      summary_(summary),
      examiner_(examiner),
      labels_(std::move(labels)) {}

void Settler::UseFolders(ScanFolders& folders, std::vector<platform::Folder> cameras) {
    folders_ = &folders;
    cameraFolders_ = std::move(cameras);
}

const platform::Folder& Settler::FolderOf(int position) {
    static const platform::Folder kNone;
    const auto at = static_cast<std::size_t>(position);
    if (at >= cameraFolders_.size() || at >= labels_.size()) return kNone;
    const platform::Folder& result = folders_->ResultNow();
    platform::Folder& folder = cameraFolders_[at];
    if (!folder.IsNamedIn(result, labels_[at])) {
        folder = platform::Folder::OpenIn(result, labels_[at], true);
    }
    return folder;
}

void Settler::AddReference(CameraPictures pictures) { references_.push_back(std::move(pictures)); }

void Settler::BeginEntries() {
    sampleNames_.assign(references_.size(), "");
    if (!options_.movesFiles) return;
    // By name: when the scan moves one of these samples, it follows its file.
    const std::vector<std::string>& paths = context_.samples.Paths();
    const platform::FolderHold& scanFolder = folders_->Scan();
    for (std::size_t i = 0; i < paths.size() && i < sampleNames_.size(); ++i) {
        if (scanFolder.IsFolder(platform::Folder::Open(platform::ParentFolder(paths[i])))) {
            sampleNames_[i] = paths[i].substr(paths[i].find_last_of('/') + 1);
        }
    }
    links_.emplace(scanFolder.folder());
}

bool Settler::SettleExamined(EntryOutcome& outcome, Fingerprint& fingerprint,
                             std::int32_t processed) {
    // A link to an entry of the scan folder leads nowhere from the moment
    // that entry moves until the link is pointed at its new place. A worker
    // may look at it then, or between two of its looks (a flat first
    // picture, then a later one): it saw nothing, or only the flat picture.
    // Looked at again here, where the moves are made, it gives what one
    // worker alone would have seen.
    if (context_.running.load() != 0 && links_ && links_->LeadsIntoFolder(outcome.name)) {
        fingerprint = Fingerprint();
        outcome.picture.reset();
        examiner_.Examine(&outcome, &fingerprint, options_.keepsPictures);
    }
    return Settle(outcome, fingerprint, processed);
}

bool Settler::KeptExamination(EntryOutcome* outcome, Fingerprint* fingerprint) const {
    const auto tried = triedAgain_.find(outcome->name);
    if (tried == triedAgain_.end() || !tried->second.examined || !outcome->examined ||
        !outcome->examined->Unchanged(*tried->second.examined)) {
        return false;
    }
    outcome->grab = tried->second.grab;
    outcome->picture = tried->second.picture;
    *fingerprint = tried->second.fingerprint;
    return true;
}

bool Settler::Settle(EntryOutcome& outcome, Fingerprint& fingerprint, std::int32_t processed) {
    // A stop means no move starts after it, whatever was examined in the
    // meantime: such entries are neither moved nor told nor counted.
    if (context_.running.load() == 0) return Stop(processed);
    Compare(*options_.rule, fingerprint, references_, &outcome);
    // A first picture like no camera's may be a person at the lens, rain
    // on it, a moment of glare: under a rule that needs a scene, a later
    // picture decides then. Only then: the cost falls on the recordings no
    // camera takes. It was looked at where the entry was examined; only a
    // picture like one of the cameras found in this scan was not, and is
    // here. A flat one was looked past already.
    if (outcome.hasFrame() && outcome.match < 0 && !outcome.flat && !fingerprint.OfLaterPicture()) {
        std::shared_ptr<const Fingerprint::LookedPast> past = fingerprint.Past();
        if (past == nullptr && options_.rule->LooksPast()) {
            past = examiner_.LookPast(outcome.fullPath, options_.keepsPictures);
        }
        if (past != nullptr && past->fingerprint.CanMatch()) {
            fingerprint = past->fingerprint;
            if (options_.keepsPictures) outcome.picture = past->picture;
            Compare(*options_.rule, fingerprint, references_, &outcome);
        }
    }
    // That look is a decode: a stop during it cut it short, so the verdict
    // is unfinished, and it must not become a camera or a move.
    if (context_.running.load() == 0) return Stop(processed);
    outcome.print = fingerprint;
    // A flat picture (black, grey, a covered lens) shows no camera: it never
    // becomes one, or every camera's start-up picture would be a camera.
    if (options_.discoversSamples && outcome.hasFrame() && outcome.match < 0 && !outcome.flat) {
        MakeSample(outcome, fingerprint);
    }
    if (outcome.match >= 0) outcome.matchLabel = labels_[static_cast<std::size_t>(outcome.match)];
    if (outcome.match >= 0 && options_.movesFiles && !Move(outcome, fingerprint)) return true;
    observer_.OnEntry(outcome);
    if (outcome.hasFrame()) observer_.OnPosition(processed);
    return true;
}

bool Settler::Stop(std::int32_t processed) {
    if (!stoppedAt_) stoppedAt_ = processed - 1;
    return false;
}

// A camera of its own: this recording becomes its sample, with the next
// label, and is sorted into its folder like any match.
void Settler::MakeSample(EntryOutcome& outcome, Fingerprint& fingerprint) {
    const int position = static_cast<int>(labels_.size());
    if (options_.movesFiles) {
        // A folder of its own: one that exists belongs to a camera of
        // another run (two discoveries into one result), whose number is
        // taken. Any other failure is said by the moves into it.
        platform::Folder folder;
        for (int tries = 0; tries < 100000; ++tries) {
            const std::int32_t number = context_.samples.SampleCounter() + 1;
            folder = platform::Folder::MakeNew(folders_->ResultNow(), SampleLabel(number));
            if (folder.Error() != EEXIST) break;
            context_.samples.TakeNumbersUpTo(number);
        }
        cameraFolders_.resize(static_cast<std::size_t>(position));
        cameraFolders_.push_back(std::move(folder));
    }
    context_.samples.AddSample(outcome.fullPath);
    labels_.push_back(context_.samples.Label(position));
    outcome.distances.push_back(Fingerprint::Distance(fingerprint, fingerprint));
    outcome.match = position;
    outcome.becameSample = true;
    references_.emplace_back();
    references_.back().push_back(std::move(fingerprint));
    sampleNames_.push_back(outcome.name);
    observer_.OnSample(position, labels_.back(), outcome.fullPath, outcome.picture.get());
}

bool Settler::Move(EntryOutcome& outcome, const Fingerprint& fingerprint) {
    const platform::Folder& folder = FolderOf(outcome.match);
    const std::string destination = folder.Path() + "/" + outcome.name;
    outcome.move =
        platform::MoveFile(folders_->Scan().folder(), outcome.name, folder, outcome.name,
                           &context_.running, outcome.examined ? &*outcome.examined : nullptr);
    // A recording tried again is one recording not moved, however often
    // it is tried, and none once it is.
    std::optional<TriedAgain> before;
    if (const auto tried = triedAgain_.find(outcome.name); tried != triedAgain_.end()) {
        before = std::move(tried->second);
        triedAgain_.erase(tried);
    }
    const bool counted = before.has_value();
    if (outcome.move->result != platform::MoveResult::Moved) {
        if (outcome.move->result != platform::MoveResult::Stopped && !counted &&
            summary_.unmoved++ == 0) {
            summary_.firstFailure = *outcome.move;
        }
        // Whatever stood in the way may be gone later: it is tried again at
        // the next listing. That is a disk full or read-only, a right
        // missing, a file in the camera's folder that took the name (whose
        // going the scan folder never tells), and a recording a writer held
        // or wrote to, which that writer may close without writing more: no
        // change tells that. One that was replaced comes again by itself
        // once that changes, and so does one whose writers the kernel cannot
        // tell: a listing would find it as it was, and only a change (its
        // owner, rights or contents) can make it movable.
        const platform::MoveResult result = outcome.move->result;
        if ((result == platform::MoveResult::Failed ||
             result == platform::MoveResult::SourceChanged ||
             result == platform::MoveResult::DestinationExists) &&
            options_.entries != nullptr) {
            options_.entries->TryAgainLater(outcome.name);
            ForgetGone();
            TriedAgain& tried = triedAgain_[outcome.name];
            tried = TriedAgain{std::nullopt,    outcome.grab,  fingerprint,
                               outcome.picture, outcome.match, *outcome.move};
            if (outcome.examined) tried.examined = outcome.examined->Marked();
        }
        // The same file failing into the same camera for the same reason at
        // every listing is one failure: said once, not once a listing for as
        // long as the disk stays full or the name taken. A change of any of
        // them is said, and so is the move once it is made.
        const bool toldBefore = before && before->examined && outcome.examined &&
                                outcome.examined->Unchanged(*before->examined) &&
                                before->match == outcome.match &&
                                before->move.result == outcome.move->result &&
                                before->move.error == outcome.move->error;
        return !toldBefore;
    }
    if (counted) --summary_.unmoved;
    ++summary_.moved;
    for (const LinkKeeper::Failure& failure : links_->Moved(outcome.name, folder, outcome.name)) {
        if (summary_.linksNotRepointed++ == 0) summary_.firstLinkError = failure.error;
        observer_.OnLinkNotRepointed(failure.link, failure.error);
    }
    for (std::size_t sample = 0; sample < sampleNames_.size(); ++sample) {
        if (sampleNames_[sample] == outcome.name) {
            context_.samples.Relocate(static_cast<int>(sample), destination);
        }
    }
    return true;
}

void Settler::ForgetGone() {
    if (triedAgain_.size() < forgetAt_) return;
    const platform::Folder& scanFolder = folders_->Scan().folder();
    for (auto tried = triedAgain_.begin(); tried != triedAgain_.end();) {
        // Still there as it was tried, or replaced (which comes again by
        // itself): kept. Only a name that leads nowhere now is forgotten.
        struct stat info {};
        const bool there =
            ::fstatat(scanFolder.Fd(), tried->first.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT;
        tried = there ? std::next(tried) : triedAgain_.erase(tried);
    }
    forgetAt_ = std::max(kForgetFirstAt, 2 * triedAgain_.size());
}

}  // namespace core
