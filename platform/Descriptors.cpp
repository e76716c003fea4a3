#include "platform/Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <climits>

namespace platform {

namespace {

// Beyond this many, descriptors are not what bounds a scan: its workers
// and folders hold a few hundred at the very most.
constexpr rlim_t kPlenty = 4096;

}  // namespace

int DescriptorsLeft() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return INT_MAX;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kPlenty) return INT_MAX;
    // Every descriptor below the limit asked after: no listing of them
    // (/proc) need be mounted.
    const int last = static_cast<int>(limit.rlim_cur);
    int held = 0;
    for (int fd = 0; fd < last; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++held;
    }
    return last - held;
}

}  // namespace platform
