// Arbitrary bytes as a recording file, through the player library's open and
// first-frame path. A crash, a leak, an over-long run (libFuzzer's -timeout)
// or a frame that does not fit the buffer is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/FirstFrame.h"

namespace {

// One in-memory file, rewritten for every input and opened by path like any
// recording.
int File() {
    static const int fd = ::memfd_create("recording", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = File();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // In colour, and in colour and grey levels: every form a scan asks for.
    for (const bool grey : {false, true}) {
        player::Limits limits;
        limits.forms.grey = grey;
        player::Frame frame;
        if (player::DecodeFirstFrame(path, limits, &frame) != playerapi::FrameStatus::Ok) break;
        const std::size_t bytes = static_cast<std::size_t>(frame.width) * frame.height * 4;
        const std::size_t greyBytes = grey ? player::GreyRowBytes(frame.width) * frame.height : 0;
        if (frame.width <= 0 || frame.height <= 0 || bytes > limits.maxFrameBytes ||
            frame.bgra.size() != bytes || frame.grey.size() != greyBytes) {
            std::abort();
        }
    }
    return 0;
}
