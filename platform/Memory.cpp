#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

namespace {

// Above the largest buffer a scan allocates (a 1080p picture with its
// padding is a few MiB), below the size of a thread's heap.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 128 << 20;

}  // namespace

void KeepFreedMemoryForReuse() {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace platform
