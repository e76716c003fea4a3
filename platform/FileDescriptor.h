// Owns one POSIX file descriptor and closes it when it goes; and the one
// loop that writes a whole buffer to a descriptor.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

namespace platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    // Closes now, so that a failed close (a late write error) is seen.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Writes all `size` bytes of `data` at the descriptor's position, again
// after an interrupted or a partial write; false, with errno set (EIO where
// the disk took nothing and said no more), when it could not.
bool WriteAll(int fd, const char* data, std::size_t size);
bool WriteAll(int fd, const std::string& text);

}  // namespace platform
