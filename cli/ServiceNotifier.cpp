#include "cli/ServiceNotifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>
#include <cstdio>

namespace cli {

namespace {

// The monotonic clock in microseconds, as the reload message names it.
std::uint64_t MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
    std::uint64_t interval = 0;
    // Half the manager's interval: a busy moment never looks like a hang.
    if (::sd_watchdog_enabled(0, &interval) > 0) aliveEvery_ = static_cast<double>(interval) / 2e6;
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
