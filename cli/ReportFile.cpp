#include "cli/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

namespace cli {

namespace {

// Whether the regular file `path` begins as a report does. Opened without
// blocking and without following a link.
bool IsReport(const std::string& path) {
    platform::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    const std::size_t length = std::strlen(kReportHeaderStart);
    std::string start(length, '\0');
    return ::pread(fd.get(), start.data(), length, 0) == static_cast<ssize_t>(length) &&
           start == kReportHeaderStart;
}

}  // namespace

std::string ReportPlaceProblem(const std::string& path, const std::vector<std::string>& samples,
                               const std::string& scanFolder, bool* usage) {
    *usage = true;
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0) {
        if (S_ISDIR(there.st_mode)) return "it is a folder";
        if (S_ISLNK(there.st_mode)) return "it is a symbolic link; name the file itself";
        if (!S_ISREG(there.st_mode)) return "it is not a plain file";
        for (std::size_t i = 0; i < samples.size(); ++i) {
            struct stat sample {};
            if (::stat(samples[i].c_str(), &sample) == 0 && sample.st_dev == there.st_dev &&
                sample.st_ino == there.st_ino) {
                return "it is sample " + std::to_string(i + 1);
            }
        }
    }
    const std::string folder = platform::ResolvedPath(platform::ParentFolder(path));
    if (!folder.empty() && folder == platform::ResolvedPath(scanFolder)) {
        return "it lies in the scan folder";
    }
    if (::lstat(path.c_str(), &there) == 0 && !IsReport(path)) {
        return "the file exists and is not a report; it is left alone";
    }
    *usage = false;
    if (folder.empty()) return "no such folder " + platform::ParentFolder(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write in " + folder + ": " + std::strerror(errno);
    }
    return "";
}

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
    const auto slash = path_.find_last_of('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    temporary_ = platform::ParentFolder(path_) + "/." + name + ".kestrelsort-XXXXXX";
    const int fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
        temporary_.clear();
        return;
    }
    // Read and written as any new file of the user's is.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) ::close(fd);
}

ReportFile::~ReportFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReportFile::Commit() {
    if (file_ == nullptr) return false;
    const bool written = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
}

}  // namespace cli
