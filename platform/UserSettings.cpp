#include "platform/UserSettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/LeftoverCleaner.h"
#include "platform/NewFile.h"

namespace platform {

namespace {

const char* const kFolderName = "kestrelSort";
const char* const kFileName = "kestrelSort.conf";
const char* const kHeader = "# kestrelSort's settings; the program rewrites this file.\n";

bool IsKey(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

bool IsValue(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// The settings of `text`; false for a line that is neither blank, a comment
// nor `key=value`, and for a key given twice.
bool Parse(const std::string& text, Settings* settings) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (!IsKey(key) || !IsValue(value) || !settings->emplace(key, value).second) return false;
    }
    return true;
}

// Whether `fd` is a regular file of this user no longer than the limit:
// the only kind of file at the settings' name that is read or replaced.
bool IsOwnSettingsFile(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_size <= kSettingsLimit;
}

// The file open as `fd`, read up to one byte past the limit.
bool ReadWithinLimit(int fd, std::string* text) {
    std::vector<char> buffer(static_cast<std::size_t>(kSettingsLimit) + 1);
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t now =
            ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return false;
        if (now == 0) break;
        got += static_cast<std::size_t>(now);
    }
    if (got > static_cast<std::size_t>(kSettingsLimit)) return false;
    text->assign(buffer.data(), got);
    return true;
}

// Opens the folder `name` of this user inside `parent`, never through a
// link (ELOOP); another user's folder fails with EPERM.
int OpenOwnFolderIn(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link.
        struct stat there;
        if (errno == ENOTDIR && ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(there.st_mode)) {
            errno = ELOOP;
        }
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The same, made 0700 first when it is missing, and only inside a folder of
// this user.
int MakeOwnFolderIn(int parent, const std::string& name) {
    const int fd = OpenOwnFolderIn(parent, name);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat info;
    if (::fstat(parent, &info) != 0) return -1;
    if (info.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return OpenOwnFolderIn(parent, name);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Opens the configuration folder as the environment names it; with
// `create`, makes the missing part of its path as MakeOwnFolderIn does.
int OpenConfigHome(const std::string& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return -1;
    const std::string parent = slash == 0 ? "/" : WithoutTrailingSlashes(path.substr(0, slash));
    FileDescriptor parentFd(OpenConfigHome(parent, true));
    if (parentFd.get() < 0) return -1;
    return MakeOwnFolderIn(parentFd.get(), path.substr(slash + 1));
}

// errno, read before anything else can change it.
int Failed() { return errno != 0 ? errno : EIO; }

}  // namespace

std::string UserConfigHome() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') return WithoutTrailingSlashes(configHome);
    std::string home;
    if (const char* fromEnvironment = std::getenv("HOME")) home = fromEnvironment;
    if (home.empty()) {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            home = found->pw_dir;
        }
    }
    if (home.empty() || home[0] != '/') return std::string();
    return WithoutTrailingSlashes(home) + (home == "/" ? ".config" : "/.config");
}

Settings ReadUserSettings(const std::string& configHome) {
    Settings settings;
    if (configHome.empty()) return settings;
    FileDescriptor home(OpenConfigHome(WithoutTrailingSlashes(configHome), false));
    if (home.get() < 0) return settings;
    FileDescriptor folder(OpenOwnFolderIn(home.get(), kFolderName));
    if (folder.get() < 0) return settings;
    // Not blocking: a FIFO planted at the name must not hold the window.
    FileDescriptor file(
        ::openat(folder.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text;
    if (file.get() < 0 || !IsOwnSettingsFile(file.get()) || !ReadWithinLimit(file.get(), &text) ||
        !Parse(text, &settings)) {
        settings.clear();
    }
    return settings;
}

int WriteUserSettings(const std::string& configHome, const Settings& settings) {
    std::string text = kHeader;
    for (const auto& [key, value] : settings) {
        if (!IsKey(key) || !IsValue(value)) return EINVAL;
        text += key + "=" + value + "\n";
    }
    if (text.size() > static_cast<std::size_t>(kSettingsLimit)) return EINVAL;
    if (configHome.empty()) return ENOENT;

    FileDescriptor home(OpenConfigHome(WithoutTrailingSlashes(configHome), true));
    if (home.get() < 0) return Failed();
    FileDescriptor folder(MakeOwnFolderIn(home.get(), kFolderName));
    if (folder.get() < 0) return Failed();
    // Where files cannot be made without a name, a crash may have left a
    // hidden one of ours here.
    RemoveLeftoverTemporaries(folder.get());
    NewFile file(folder.get(), FileKind::Settings, 0600);
    if (!file.Created()) return Failed();
    if (!WriteAll(file.Descriptor(), text) || ::fsync(file.Descriptor()) != 0) return Failed();

    errno = 0;
    FileDescriptor earlier(
        ::openat(folder.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (earlier.get() < 0) {
        if (errno != ENOENT) return Failed();  // ELOOP: a link lies there
        return file.Place(kFileName) ? 0 : Failed();
    }
    struct stat there;
    if (::fstat(earlier.get(), &there) != 0) return Failed();
    if (!IsOwnSettingsFile(earlier.get())) return EEXIST;
    return file.Replace(kFileName, there, &IsOwnSettingsFile) ? 0 : Failed();
}

}  // namespace platform
