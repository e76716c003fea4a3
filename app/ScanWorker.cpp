#include "app/ScanWorker.h"

#include "app/WindowScanReport.h"
#include "core/Scan.h"

namespace app {

void ScanWorker(core::ScanContext* context) {
    WindowScanReport report(*context);
    core::RunScan(*context, core::ScanOptions{}, &core::AllocateFrameBuffer, report);
}

}  // namespace app
