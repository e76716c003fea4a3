#include "cli/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/LeftoverCleaner.h"
#include "platform/Paths.h"

namespace cli {

namespace {

bool BeginsAsReport(int fd) {
    const std::size_t length = std::strlen(kReportHeaderStart);
    std::string start(length, '\0');
    return ::pread(fd, start.data(), length, 0) == static_cast<ssize_t>(length) &&
           start == kReportHeaderStart;
}

// Whether the regular file `path` begins as a report does. Opened without
// blocking and without following a link.
bool IsReport(const std::string& path) {
    platform::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.get() >= 0 && BeginsAsReport(fd.get());
}

// A hash of the whole file open as `fd` (FNV-1a over its bytes): an earlier
// report edited in place keeps its file and, on some disks, its times.
std::uint64_t ContentsHash(int fd) {
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            hash = (hash ^ buffer[static_cast<std::size_t>(i)]) * 1099511628211ull;
        }
        offset += got;
    }
    return hash;
}

// Where `path` will lie once made: its parent folder as it resolves, then
// its own name. Empty when its parent is not there.
std::string PlaceToBe(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string parent = platform::ResolvedPath(platform::ParentFolder(path));
    if (parent.empty()) return "";
    return (parent == "/" ? "" : parent) + "/" + path.substr(path.find_last_of('/') + 1);
}

// Whether `folder`, which is not there, is the result folder that the run
// makes before it writes anything.
bool IsResultFolderToBeMade(const std::string& folder, const Options& options) {
    struct stat there {};
    if (::lstat(options.resultFolder.c_str(), &there) == 0) return false;
    const std::string place = PlaceToBe(folder);
    return !place.empty() && place == PlaceToBe(options.resultFolder);
}

}  // namespace

std::string ReportPlaceProblem(const std::string& path, const Options& options, bool* usage) {
    const std::vector<std::string>& samples = options.samples;
    const std::string& scanFolder = options.scanFolder;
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
                return "it is " + SampleName(options, i);
            }
        }
    }
    const std::string folder = platform::ResolvedPath(platform::ParentFolder(path));
    // The same folder by another path (a link, a bind mount) is the same
    // folder.
    struct stat reportFolder {};
    struct stat scan {};
    if (::stat(platform::ParentFolder(path).c_str(), &reportFolder) == 0 &&
        ::stat(scanFolder.c_str(), &scan) == 0 && reportFolder.st_dev == scan.st_dev &&
        reportFolder.st_ino == scan.st_ino) {
        return "it lies in the scan folder";
    }
    // A watch takes an empty file for its report emptied in place by a
    // rotation; a scan that runs once replaces only a report it has read.
    if (::lstat(path.c_str(), &there) == 0 && !IsReport(path) &&
        !(options.watch && there.st_size == 0)) {
        return "the file exists and is not a report; it is left alone";
    }
    *usage = false;
    if (folder.empty()) {
        // A report in the result folder that the run is about to make: its
        // place is looked at again once the folder is there.
        const std::string missing = platform::ParentFolder(path);
        if (!IsResultFolderToBeMade(missing, options)) return "no such folder " + missing;
        if (options.dryRun) return "no such folder " + missing + " (a dry run makes no folder)";
        return "";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write in " + folder + ": " + std::strerror(errno);
    }
    return "";
}

ReportFile::ReportFile(std::string path)
    : path_(std::move(path)),
      // Read and written as any new file of the user's is.
      // Temporaries of a report whose run was killed go first.
      file_((platform::RemoveLeftoverTemporaries(platform::ParentFolder(path_)),
             platform::ParentFolder(path_)),
            platform::FileKind::Report, 0666) {
    if (!file_.Created()) return;
    // The one file a report may replace is the earlier report that lies
    // there now; whatever lies there at the end must still be that one,
    // with the same contents.
    platform::FileDescriptor earlier(
        ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat there {};
    hasEarlier_ = earlier.get() >= 0 && ::fstat(earlier.get(), &there) == 0 &&
                  S_ISREG(there.st_mode) && BeginsAsReport(earlier.get());
    if (hasEarlier_) {
        earlier_ = there;
        earlierHash_ = ContentsHash(earlier.get());
    }
    const int fd = ::dup(file_.Descriptor());
    stream_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (stream_ == nullptr && fd >= 0) ::close(fd);
}

ReportFile::~ReportFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool ReportFile::Commit() {
    if (stream_ == nullptr) return false;
    // A write that failed on the way (a full disk) leaves the stream's error
    // set even when nothing is left to flush: such a report is not placed.
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_) &&
                         ::ftruncate(file_.Descriptor(), ::ftello(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) return false;
    if (::fsync(file_.Descriptor()) != 0) return false;
    const std::string name = path_.substr(path_.find_last_of('/') + 1);
    if (!hasEarlier_) return file_.Place(name);
    const std::uint64_t hash = earlierHash_;
    return file_.Replace(name, earlier_,
                         [hash](int fd) { return BeginsAsReport(fd) && ContentsHash(fd) == hash; });
}

}  // namespace cli
