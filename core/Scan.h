// One scan of one folder: make a result folder per sample, count the
// folder's entries, take each sample's reference frame, then move every
// recording whose frame matches a sample into that sample's folder.
//
// RunScan runs on the scan's own thread and borrows the ScanContext, which
// must outlive it; it tells its observer what it does (core/ScanObserver.h).
// When it shows pictures the player notifies the context's main window, so
// that window's thread must keep dispatching until the scan returns.
#pragma once

#include <cstdint>
#include <memory>

#include "core/ScanContext.h"
#include "core/ScanObserver.h"
#include "core/ScanOptions.h"

namespace core {

// Where a scan's frame buffer comes from; null means none could be had.
using FrameBufferSource = std::unique_ptr<std::uint8_t[]> (*)();

// A scan's frame buffer from the heap; null when there is no memory for it.
std::unique_ptr<std::uint8_t[]> AllocateFrameBuffer();

// One whole scan of `context` as `options` ask, with its frame buffers
// taken from `source`, told to `observer`.
ScanResult RunScan(ScanContext& context, const ScanOptions& options, FrameBufferSource source,
                   ScanObserver& observer);

}  // namespace core
