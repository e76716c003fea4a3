/*
 * Loops on write until every byte is taken, again after interrupts and short writes.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>

namespace platform {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that took nothing would loop forever, so it fails with EIO set.
            if (written == 0) errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

}  // namespace platform
