#include "cli/AppendedReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// The first line of the file open as `fd`, up to a length it may not pass.
bool FirstLineIs(int fd, const std::string& header) {
    std::string start(header.size() + 1, '\0');
    return ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
           start == header + "\n";
}

// Whether the file open as `fd` ends with a line end (a row cut short by a
// crash does not: the next row then starts on a line of its own).
bool EndsWithLineEnd(int fd, off_t size) {
    char last = '\n';
    return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

}  // namespace

AppendedReport::AppendedReport(const std::string& path, const std::string& header)
    : header_(header) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        if (TakeStream(fd)) std::fprintf(stream_, "%s\n", header_.c_str());
        return;
    }
    if (errno != EEXIST) {
        error_ = std::strerror(errno);
        return;
    }
    fd = ::open(path.c_str(), (flags & ~O_WRONLY) | O_RDWR);
    struct stat status {};
    if (fd < 0) {
        error_ = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return;
    }
    // An empty file there is a report emptied in place while no watch ran:
    // it holds nothing to keep, and takes its header at once.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_size != 0 && !FirstLineIs(fd, header_))) {
        error_ = S_ISREG(status.st_mode)
                     ? "its first line is not this watch's header (other cameras, or no report): "
                       "name another report or move it away"
                     : "it is not a plain file";
        ::close(fd);
        return;
    }
    const bool needsLineEnd = !EndsWithLineEnd(fd, status.st_size);
    if (!TakeStream(fd)) return;
    if (needsLineEnd) std::fputc('\n', stream_);
    continued_ = true;
    BeginRow();
}

bool AppendedReport::BeginRow() {
    if (stream_ == nullptr) return false;
    // Each row is flushed whole as its line ends, so the file's size is
    // what lies on disk. A rotation that empties it between this look and
    // the row's write leaves that one row without its header: the moment
    // a copy and a truncation by another program always lose.
    struct stat status {};
    if (std::fflush(stream_) != 0 || ::fstat(::fileno(stream_), &status) != 0) return false;
    if (status.st_size == 0) std::fprintf(stream_, "%s\n", header_.c_str());
    return std::ferror(stream_) == 0;
}

bool AppendedReport::TakeStream(int fd) {
    stream_ = ::fdopen(fd, "a");
    if (stream_ == nullptr) {
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A row at a time: what was sorted is on disk as soon as it is.
    std::setvbuf(stream_, nullptr, _IOLBF, 0);
    return true;
}

AppendedReport::~AppendedReport() { Close(); }

bool AppendedReport::Close() {
    if (stream_ == nullptr) return true;
    const bool ok = std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return ok && closed;
}

}  // namespace cli
