// One scan of one folder: make a result folder per sample, count the
// folder's entries, take each sample's reference frame, then move every
// recording whose frame matches a sample into that sample's folder.
//
// Runs on its own worker thread and borrows the ScanContext, which must
// outlive it. It reports to the context's main window with blocking sends of
// WM_SCAN_PROGRESS and ends with a summary box owned by that window, so the
// window thread must keep dispatching until the worker returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanContext.h"
#include "platform/FileSystem.h"
#include "platform/Window.h"

namespace core {

inline constexpr platform::Message WM_SCAN_PROGRESS = 0x08C0;
inline constexpr platform::WParam SCAN_PROGRESS_POS = 0;
inline constexpr platform::WParam SCAN_PROGRESS_RANGE = 1;
inline constexpr platform::WParam SCAN_PROGRESS_DONE = 2;

// The figures of one finished scan, as its summary reports them.
struct ScanSummary {
    std::int32_t total = 0;
    std::int32_t processed = 0;
    std::int32_t moved = 0;
    std::int32_t seconds = 0;
    // Recordings that matched a sample but could not be moved, and why the
    // first of them could not (a move stopped by the user is not counted).
    std::int32_t unmoved = 0;
    platform::MoveOutcome firstFailure;
};

// The summary box's text for those figures; a line more says how many
// matching recordings could not be moved, and why.
std::string SummaryText(const ScanSummary& summary);
// The summary of a dry run, in which `matches` entries matched a sample and
// nothing was moved.
std::string DryRunSummaryText(const ScanSummary& summary, int matches);
// Why a move failed, in the words of the summary.
std::string MoveFailureText(const platform::MoveOutcome& outcome);
// The text of the box that ends a scan whose folder could not be read.
std::string UnreadableFolderText(const std::string& folder);
// The text of the box that ends a scan whose result folder could not be
// created.
std::string ResultFolderText(const std::string& folder);
// The question asked before anything is sorted when a sample gives no
// picture: going on leaves that camera's recordings in the scan folder.
std::string SampleWithoutPictureText(const std::string& label, const std::string& path);

// The thread procedure: runs one whole scan of `context`.
void ScanWorker(ScanContext* context);

// Where a scan's frame buffer comes from; null means none could be had.
using FrameBufferSource = std::unique_ptr<std::uint8_t[]> (*)();

// A scan's frame buffer from the heap; null when there is no memory for it.
std::unique_ptr<std::uint8_t[]> AllocateFrameBuffer();

// What a scan found for one examined entry of its folder.
struct EntryOutcome {
    std::string name;
    std::string fullPath;
    bool hasFrame = false;
    // One per sample, in sample order; NaN where the sample has no reference
    // frame or was not compared.
    std::vector<double> distances;
    int match = -1;                             // the first sample within the threshold, or -1
    std::optional<platform::MoveOutcome> move;  // when a move was tried
};

// Someone who follows a scan entry by entry: a listing, a report.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // False for a dry run: matches are found and reported, nothing moves.
    virtual bool MovesFiles() const { return true; }
    // True to have every sample compared, not only those up to the first
    // match; the verdict stays the first match's.
    virtual bool ComparesEverySample() const { return false; }
    // On the scan's thread, after the entry's move and before its position
    // is sent; entries skipped unexamined ("." and "..") are not reported.
    virtual void OnEntry(const EntryOutcome& outcome) = 0;
};

// ScanWorker with its frame buffer taken from `source`, followed by
// `observer` when there is one; returns the figures it reported.
ScanSummary RunScan(ScanContext& context, FrameBufferSource source,
                    ScanObserver* observer = nullptr);

}  // namespace core
