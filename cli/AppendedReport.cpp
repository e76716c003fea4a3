#include "cli/AppendedReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FileDescriptor.h"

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

// Why the open file `fd`, found at the report's name, is not this watch's
// report to go on with; empty when it is. An empty file is a report emptied
// in place while no watch ran: it holds nothing to keep, and takes its
// header with the first row. Either way it is this user's own and has no
// other name: a rotation keeps the report's owner, and a file another user
// put at its name (in a folder others may write to) would be handed every
// row the watch writes.
std::string WhyNotThisWatchs(int fd, const struct stat& status, const std::string& header) {
    const char* const elsewise = ": name another report or move it away";
    if (!S_ISREG(status.st_mode)) return "it is not a plain file";
    if (status.st_uid != ::geteuid()) return std::string("it belongs to another user") + elsewise;
    if (status.st_nlink != 1) return std::string("it has other names (hard links)") + elsewise;
    if (status.st_size != 0 && !FirstLineIs(fd, header)) {
        return std::string(
                   "its first line is not this watch's header (other cameras, or no "
                   "report)") +
               elsewise;
    }
    return "";
}

}  // namespace

AppendedReport::AppendedReport(const std::string& path, const std::string& header)
    : header_(header) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        fd_ = fd;
        if (!platform::WriteAll(fd_, header_ + "\n")) {
            error_ = std::strerror(errno);
            Close();
        }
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
    error_ =
        ::fstat(fd, &status) == 0 ? WhyNotThisWatchs(fd, status, header_) : std::strerror(errno);
    if (!error_.empty()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    continued_ = true;
    // Made whole at once: an empty report takes its header, and a row a
    // crash cut short its line end.
    if (!platform::WriteAll(fd_, Mending())) {
        error_ = std::strerror(errno);
        Close();
    }
}

std::string AppendedReport::Mending() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return "";
    if (status.st_size == 0) return header_ + "\n";
    return EndsWithLineEnd(fd_, status.st_size) ? "" : "\n";
}

bool AppendedReport::AddRow(const std::string& line) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // The file's size is what lies on disk: every row goes in one write. A
    // rotation that empties it between this look and the row's write leaves
    // that one row without its header: the moment a copy and a truncation
    // by another program always lose.
    return platform::WriteAll(fd_, Mending() + line);
}

AppendedReport::~AppendedReport() { Close(); }

void AppendedReport::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace cli
