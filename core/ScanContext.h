// The state the main window shares with a running scan.
//
// The window owns it and writes it on its own thread; a scan borrows it on
// the worker thread. While a scan runs, only the scan touches the samples
// (a sample whose file it moved follows its file; a camera it finds becomes
// a sample) and the window leaves them alone, as its controls are disabled;
// the rest the scan only reads, and only `running` changes under it, which
// is atomic for that reason. The context must outlive every scan started
// with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/SampleSet.h"
#include "platform/Window.h"

namespace core {

struct ScanContext {
    // `labels` must remain live while this context is in use.
    explicit ScanContext(SampleLabels& labels) : samples(labels) {}
    ScanContext(const ScanContext&) = delete;
    ScanContext& operator=(const ScanContext&) = delete;

    std::string scanFolder;
    std::string resultFolder;
    SampleSet samples;
    std::atomic<std::int32_t> running{0};
    platform::WindowHandle mainWindow = nullptr;
    platform::WindowHandle previewWindow = nullptr;
};

}  // namespace core
