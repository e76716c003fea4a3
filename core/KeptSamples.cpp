/*
 * Keeps the samples' fingerprints by path, stamping each with the number of the scan that last
 * kept or used it; End drops every path the current scan did not stamp.
 */
#include "core/KeptSamples.h"

#include <iterator>
#include <utility>

namespace core {

void KeptSamples::Begin() { ++scan_; }

void KeptSamples::Keep(const std::string& path, const MatchingRule& rule, Kept kept) {
    pictures_[path] = Entry{&rule, std::move(kept), scan_};
}

const KeptSamples::Kept* KeptSamples::Use(const std::string& path, const MatchingRule& rule) {
    const auto found = pictures_.find(path);
    // Prints taken under another rule compare with nothing of this one.
    if (found == pictures_.end() || found->second.rule != &rule) return nullptr;
    // Restamping here is what saves the entry from this scan's End.
    found->second.scan = scan_;
    return &found->second.kept;
}

void KeptSamples::End() {
    for (auto entry = pictures_.begin(); entry != pictures_.end();) {
        entry = entry->second.scan == scan_ ? std::next(entry) : pictures_.erase(entry);
    }
}

}  // namespace core
