// The words a scan ends with: its summary and the boxes that replace it,
// as the window shows them and the command line prints them. They lie here,
// below both front ends, since the command line needs no toolkit for them.
#pragma once

#include <string>

#include "core/ScanObserver.h"

namespace core {

// The summary box's text for those figures; a line more says how many
// matching recordings could not be moved, and why, and another how many
// links could not follow their moved recording, and why.
std::string SummaryText(const ScanSummary& summary);
// The summary of a dry run, in which `matches` entries matched a sample and
// nothing was moved.
std::string DryRunSummaryText(const ScanSummary& summary, int matches);
// Why a recording gave no picture, in the window's words.
std::string FrameStatusText(playerapi::FrameStatus status);
// Why a move failed, in the words of the summary.
std::string MoveFailureText(const platform::MoveOutcome& outcome);
// The text of the box that ends a scan whose folder could not be read.
std::string UnreadableFolderText(const std::string& folder);
// The text of the box that ends a scan whose result folder could not be
// created, or exists and cannot be written to, for the reason `error`.
std::string ResultFolderText(const std::string& folder, int error);
// The text of the box that ends a scan before it began because another
// scan (in this window's program or another) holds `folder`.
std::string BusyFolderText(const std::string& folder);
// The question asked before anything is sorted when a sample gives no
// picture: going on leaves that camera's recordings in the scan folder.
std::string SampleWithoutPictureText(const std::string& label, const std::string& path,
                                     playerapi::FrameStatus why);

}  // namespace core
