/*
 * Runs one scan on the calling thread. The options carry only the rule, frame buffers come from
 * AllocateFrameBuffer, and events go to a WindowScanReport.
 */
#include "app/ScanWorker.h"

#include "app/WindowScanReport.h"
#include "core/Scan.h"

namespace app {

void ScanWorker(core::ScanContext* context, const core::MatchingRule& rule) {
    WindowScanReport report(*context);
    core::ScanOptions options;
    options.rule = &rule;
    core::RunScan(*context, options, &core::AllocateFrameBuffer, report);
}

}  // namespace app
