// The window's scan thread: one whole scan of the window's context, heard
// through WindowScanReport, so that the window gets its messages and boxes
// in the order it expects. No toolkit here: the window thread dispatches.
#pragma once

#include "core/ScanContext.h"

namespace app {

// The thread procedure: runs one whole scan of `context`, reported to its
// main window. `context` must outlive the thread.
void ScanWorker(core::ScanContext* context);

}  // namespace app
