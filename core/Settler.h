// Settles the examined entries of one scan, one at a time in the order of
// the walk: compares each picture with the samples, makes a new sample of
// it when cameras are being found, moves a match into its camera's folder,
// keeps links and samples following the files they lead to, counts, and
// tells the observer. Nothing is settled after a stop.
//
// A camera found during the scan takes a folder it made itself: a number
// whose folder exists (another run's camera) is passed over.
//
// Lives on the scan's thread for one scan; borrows the context, the
// observer, the summary and the examiner, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Examiner.h"
#include "core/LinkKeeper.h"
#include "core/ScanContext.h"
#include "core/ScanFolders.h"
#include "core/ScanObserver.h"
#include "core/ScanOptions.h"
#include "core/rules/Fingerprint.h"
#include "platform/FileVersion.h"
#include "platform/Folder.h"
#include "platform/Move.h"

namespace core {

class Settler {
public:
    // `examiner` looks again, on the scan's thread, at the links into the
    // scan folder that a worker examined, and past a first picture like no
    // camera's that was not looked past where it was examined (under
    // discovery); `labels` are the samples' as the scan read them at its
    // start.
    Settler(ScanContext& context, const ScanOptions& options, ScanObserver& observer,
            ScanSummary& summary, Examiner& examiner, std::vector<std::string> labels);
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;

    // The scan's folders as claimed (which must outlive this) and each given
    // sample's folder, opened (and made where missing) before the scan; a
    // camera found later gets its own.
    void UseFolders(ScanFolders& folders, std::vector<platform::Folder> cameras);

    // The sample phase: the pictures of the sample at `position` (none
    // with a picture when it gave none).
    void AddReference(CameraPictures pictures);
    // Each sample's pictures, in sample order: those given, until the
    // entries begin, then also those found.
    const std::vector<CameraPictures>& References() const { return references_; }
    // Once the samples are taken and before the first entry: the samples
    // that lie in the scan folder follow their files from now on, and so do
    // the folder's links.
    void BeginEntries();

    // For an entry whose move failed earlier in this scan, handed again to
    // try the move again: when `outcome.examined` is the very version that
    // was examined then, what its examination gave (why it has no picture,
    // its picture) into `outcome` and its fingerprint into `fingerprint`,
    // and true; it is settled without being examined again. False for any
    // other entry, which is to be examined.
    bool KeptExamination(EntryOutcome* outcome, Fingerprint* fingerprint) const;

    // Settles an entry examined on the scan's thread; false after a stop,
    // when the entry was dropped. A move tried again that fails as it did
    // before, for the same file, camera and reason, is not told again: the
    // observer heard it once.
    bool Settle(EntryOutcome& outcome, Fingerprint& fingerprint, std::int32_t processed);
    // The same for an entry a worker examined.
    bool SettleExamined(EntryOutcome& outcome, Fingerprint& fingerprint, std::int32_t processed);

    // The walk's count up to the first entry a stop left unsettled.
    std::optional<std::int32_t> StoppedAt() const { return stoppedAt_; }

private:
    // Drops the entry at `processed` for a stop: false.
    bool Stop(std::int32_t processed);
    void MakeSample(EntryOutcome& outcome, Fingerprint& fingerprint);
    // Moves a match; whether what came of it is to be told (not a failure
    // told already).
    bool Move(EntryOutcome& outcome, const Fingerprint& fingerprint);
    // Forgets the entries tried again that are no longer in the scan folder
    // (taken away by someone), once their number has doubled since it was
    // last done: what is kept stays as small as what is stuck.
    void ForgetGone();
    // The folder of the camera at `position` that its name in the result
    // folder leads to now: one renamed, moved away or removed since it was
    // opened (a user who archives a camera's recordings during a watch) is
    // opened, or made, again by its name, never through a link, so that a
    // recording goes where the name it is filed under says. So is the
    // result folder itself, by its path (core/ScanFolders.h).
    const platform::Folder& FolderOf(int position);

    ScanContext& context_;
    const ScanOptions options_;
    ScanObserver& observer_;
    ScanSummary& summary_;
    Examiner& examiner_;
    std::vector<CameraPictures> references_;  // a sample's, in sample order
    // Each sample's label; a camera found during the scan adds its own.
    std::vector<std::string> labels_;
    // The name of each sample that lies in the scan folder, else empty.
    std::vector<std::string> sampleNames_;
    // The scan folder and the result folder, and a camera's folder by
    // sample position: moves are made out of and into them by descriptor,
    // never through a link.
    ScanFolders* folders_ = nullptr;
    std::vector<platform::Folder> cameraFolders_;
    std::optional<LinkKeeper> links_;
    std::optional<std::int32_t> stoppedAt_;
    // An entry whose move failed, counted as not moved, that the source
    // hands again later: the version examined, what the examination gave,
    // and the failure told.
    struct TriedAgain {
        std::optional<platform::FileVersion::Mark> examined;
        playerapi::FrameStatus grab = playerapi::FrameStatus::Ok;
        Fingerprint fingerprint;
        std::shared_ptr<const Picture> picture;
        int match = -1;
        platform::MoveOutcome move;
    };
    std::unordered_map<std::string, TriedAgain> triedAgain_;
    std::size_t forgetAt_ = kForgetFirstAt;
    static constexpr std::size_t kForgetFirstAt = 64;
};

}  // namespace core
