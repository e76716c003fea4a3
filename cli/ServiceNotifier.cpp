#include "cli/ServiceNotifier.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cli {

namespace {

// The monotonic clock in microseconds, as the reload message names it.
std::uint64_t MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// The bytes a thread has read and written, from its io file at `path`.
std::uint64_t BytesMoved(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                         &std::fclose);
    if (!file) return 0;
    char line[256];
    std::uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        for (const char* key : {"rchar: ", "wchar: "}) {
            const std::size_t length = std::strlen(key);
            if (std::strncmp(line, key, length) == 0) {
                bytes += std::strtoull(line + length, nullptr, 10);
            }
        }
    }
    return bytes;
}

// The processor time a thread has had, in clock ticks (user and system).
std::uint64_t Ticks(const std::string& statPath) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(statPath.c_str(), "re"),
                                                         &std::fclose);
    char text[1024] = {};
    if (!file || std::fgets(text, sizeof text, file.get()) == nullptr) return 0;
    // The name in parentheses may hold anything; the fields follow the last ')'.
    const char* fields = std::strrchr(text, ')');
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (fields == nullptr ||
        std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2) {
        return 0;
    }
    return user + system;
}

// What every thread of the process but the calling one has done so far:
// bytes read and written, and processor time. The caller's own reading of
// these files is left out, as it would always look like progress.
std::uint64_t WorkOfOtherThreads() {
    const long self = ::syscall(SYS_gettid);
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), &::closedir);
    std::uint64_t work = 0;
    while (tasks) {
        const dirent* task = ::readdir(tasks.get());
        if (task == nullptr) break;
        if (task->d_name[0] == '.' || std::atol(task->d_name) == self) continue;
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        work += BytesMoved(folder + "/io") + Ticks(folder + "/stat");
    }
    return work;
}

// A datagram socket connected to the manager's, which NOTIFY_SOCKET names
// by path or, after '@', in the abstract namespace; -1 when there is none.
int ManagerSocket() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    if (length >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

// The watchdog's interval in microseconds, when the manager asks this
// process to be fed; 0 when not.
std::uint64_t WatchdogInterval() {
    const char* pid = std::getenv("WATCHDOG_PID");
    if (pid != nullptr && std::strtoll(pid, nullptr, 10) != ::getpid()) return 0;
    const char* interval = std::getenv("WATCHDOG_USEC");
    return interval != nullptr ? std::strtoull(interval, nullptr, 10) : 0;
}

}  // namespace

ServiceNotifier::ServiceNotifier() : socket_(ManagerSocket()) {
    const std::uint64_t interval = WatchdogInterval();
    if (socket_ < 0 || interval == 0) return;
    // Half the manager's interval: a busy moment never looks like a hang.
    aliveEvery_ = static_cast<double>(interval) / 2e6;
    progress_ = std::thread(&ServiceNotifier::WatchProgress, this);
}

ServiceNotifier::~ServiceNotifier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (progress_.joinable()) progress_.join();
    if (socket_ >= 0) ::close(socket_);
}

void ServiceNotifier::Send(const std::string& message, bool mustArrive) {
    if (socket_ < 0) return;
    if (::send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 ||
        errno != EAGAIN || !mustArrive) {
        return;
    }
    pollfd room{socket_, POLLOUT, 0};
    if (::poll(&room, 1, 5000) == 1) {
        ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void ServiceNotifier::WatchProgress() {
    const auto every = std::chrono::duration<double>(aliveEvery_);
    std::uint64_t before = WorkOfOtherThreads();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, every, [&] { return stopping_; })) {
        const std::uint64_t now = WorkOfOtherThreads();
        if (now != before) Send("WATCHDOG=1", false);
        before = now;
    }
}

void ServiceNotifier::Ready() { Send("READY=1", true); }

void ServiceNotifier::Reloading() {
    char message[64];
    std::snprintf(message, sizeof message, "RELOADING=1\nMONOTONIC_USEC=%llu",
                  static_cast<unsigned long long>(MonotonicMicroseconds()));
    Send(message, true);
}

void ServiceNotifier::Stopping() { Send("STOPPING=1", true); }

void ServiceNotifier::Status(const std::string& text) { Send("STATUS=" + text, false); }

void ServiceNotifier::Alive() {
    if (aliveEvery_ > 0) Send("WATCHDOG=1", false);
}

}  // namespace cli
