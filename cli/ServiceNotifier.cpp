#include "cli/ServiceNotifier.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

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

// A number after `key` in the small file at `path`; 0 when none.
std::uint64_t Figure(const std::string& path, const char* key) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                         &std::fclose);
    if (!file) return 0;
    char line[256];
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        if (std::strncmp(line, key, length) == 0) return std::strtoull(line + length, nullptr, 10);
    }
    return 0;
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
        work += Figure(folder + "/io", "rchar: ") + Figure(folder + "/io", "wchar: ") +
                Ticks(folder + "/stat");
    }
    return work;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
    std::uint64_t interval = 0;
    // Half the manager's interval: a busy moment never looks like a hang.
    if (::sd_watchdog_enabled(0, &interval) <= 0) return;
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
}

void ServiceNotifier::WatchProgress() {
    const auto every = std::chrono::duration<double>(aliveEvery_);
    std::uint64_t before = WorkOfOtherThreads();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, every, [&] { return stopping_; })) {
        const std::uint64_t now = WorkOfOtherThreads();
        if (now != before) ::sd_notify(0, "WATCHDOG=1");
        before = now;
    }
}

void ServiceNotifier::Ready() { ::sd_notify(0, "READY=1"); }

void ServiceNotifier::Reloading() {
    char message[64];
    std::snprintf(message, sizeof message, "RELOADING=1\nMONOTONIC_USEC=%llu",
                  static_cast<unsigned long long>(MonotonicMicroseconds()));
    ::sd_notify(0, message);
}

void ServiceNotifier::Stopping() { ::sd_notify(0, "STOPPING=1"); }

void ServiceNotifier::Status(const std::string& text) {
    ::sd_notify(0, ("STATUS=" + text).c_str());
}

void ServiceNotifier::Alive() {
    if (aliveEvery_ > 0) ::sd_notify(0, "WATCHDOG=1");
}

}  // namespace cli
