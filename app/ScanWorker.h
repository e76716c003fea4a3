// The window's scan thread: one whole scan of the window's context, heard
// through WindowScanReport, so that the window gets its messages and boxes
// in the order it expects. No toolkit here: the window thread dispatches.
#pragma once

#include "core/ScanContext.h"
#include "core/rules/MatchingRule.h"

namespace app {

// The thread procedure: runs one whole scan of `context` under `rule`,
// reported to its main window. `context` must outlive the thread; rules
// live as long as the program.
void ScanWorker(core::ScanContext* context, const core::MatchingRule& rule);

}  // namespace app
