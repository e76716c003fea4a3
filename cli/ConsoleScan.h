// The scan as kestrelsort-cli follows it: progress on the console, every
// examined entry to the listing and the report, a dry run when asked. Its
// calls come on the scan's thread; Console and EntryReport take them there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/ContactSheets.h"
#include "cli/EntryReport.h"
#include "core/ScanObserver.h"

namespace cli {

class ConsoleScan : public core::ScanObserver {
public:
    // All must outlive the scan; `sheets` may be null: no contact sheets.
    ConsoleScan(Console* console, EntryReport* entries, bool dryRun, ContactSheets* sheets)
        : console_(console), entries_(entries), dryRun_(dryRun), sheets_(sheets) {}

    void OnSample(int position, const std::string& label, const std::string& path,
                  const core::Picture* picture) override;
    void OnSamplePicture(int position, const std::string& label, const std::string& path,
                         const core::Picture* picture) override;
    // A watch's sample that gives nothing now, matched by what it gave
    // before: said as a warning, since the watch goes on.
    void OnSampleKept(int position, const std::string& label, const std::string& path,
                      playerapi::FrameStatus why, std::int64_t readAt) override;
    void OnRange(std::int32_t total) override;
    // Nobody is there to answer: the scan ends rather than leave a camera's
    // recordings unsorted unasked.
    bool OnSampleWithoutPicture(const std::string& label, const std::string& path,
                                playerapi::FrameStatus why) override;
    void OnLinkNotRepointed(const std::string& link, int error) override;
    void OnEntry(const core::EntryOutcome& outcome) override;
    void OnPosition(std::int32_t processed) override;

    // Also tells `follower` of each entry, after the listing and the report,
    // and draws no bar: it says how the scan goes (a watch's status).
    void FollowedBy(core::ScanObserver* follower) { follower_ = follower; }

private:
    Console* const console_;
    EntryReport* const entries_;
    const bool dryRun_;
    ContactSheets* const sheets_;
    std::vector<std::string> labels_;  // every sample's, in order
    std::int32_t total_ = 0;
    core::ScanObserver* follower_ = nullptr;
};

}  // namespace cli
