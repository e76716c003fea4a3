// What a watch's samples gave, kept across the scans the watch runs: each
// picture's fingerprint under the rule it was taken with, its small copy when
// pictures are kept, and when it was read. A watch reads its samples again
// at every scan it starts (after each reload), and a person may remove, move
// or spoil a sample meanwhile: a picture that gave something to match by
// before and gives nothing now is then matched by what it gave, rather than
// the watch ending on it months after it started. A picture that reads now
// is read now: a sample replaced at its path is the new one.
//
// Used on the scan's thread, by one scan at a time; it outlives the scans
// that borrow it (core/ScanOptions.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/ScanObserver.h"
#include "core/rules/Fingerprint.h"
#include "core/rules/MatchingRule.h"

namespace core {

class KeptSamples {
public:
    struct Kept {
        Fingerprint fingerprint;
        std::shared_ptr<const Picture> picture;  // null when pictures were not kept
        std::int64_t readAt = 0;                 // calendar seconds
    };

    KeptSamples() = default;
    KeptSamples(const KeptSamples&) = delete;
    KeptSamples& operator=(const KeptSamples&) = delete;

    // A scan's samples are about to be read: what it neither keeps nor uses
    // until End is forgotten then, so that what is kept is only ever what
    // the cameras of the last scan gave.
    void Begin();
    // The picture at `path` read now under `rule`, and what it gave.
    void Keep(const std::string& path, const MatchingRule& rule, Kept kept);
    // What the picture at `path` gave when it was last read under `rule`;
    // null when it never gave anything under that rule in this watch.
    const Kept* Use(const std::string& path, const MatchingRule& rule);
    // The scan's samples are read: the pictures it did not name are
    // forgotten.
    void End();

private:
    struct Entry {
        const MatchingRule* rule = nullptr;
        Kept kept;
        std::uint64_t scan = 0;  // the last scan that kept or used it
    };

    std::unordered_map<std::string, Entry> pictures_;
    std::uint64_t scan_ = 0;
};

}  // namespace core
