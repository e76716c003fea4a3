// What a watch tells the service manager that started it: ready once the
// first scan is done, its status in a line, that it is alive (the
// watchdog), that it reloads or stops. Outside a service nothing is sent.
//
// Alive is told by the watch itself when it waits (it wakes for it) and
// while it works by a thread of this object, as long as the process's other
// threads make progress (they read, write or compute): a copy that takes
// longer than the watchdog's time is no hang, a thread stuck for good is.
//
// Nothing waits for a manager that does not read what it is told: a status
// or a sign of life it has no room for is dropped (the next one says the
// same), and a change of state is given a few seconds, then dropped and
// said. The messages go by the manager's documented protocol (a datagram
// to the socket NOTIFY_SOCKET names) on a socket that never blocks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

class ServiceNotifier {
public:
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void Ready();
    void Reloading();
    void Stopping();
    // The line `systemctl status` shows.
    void Status(const std::string& text);
    // Alive: the watchdog is fed.
    void Alive();
    // How often Alive must come at the least, in seconds; 0: never.
    double AliveEverySeconds() const { return aliveEvery_; }

private:
    // Feeds the watchdog while the other threads make progress.
    void WatchProgress();
    // Sends `message`; `mustArrive`: waits a few seconds for room.
    void Send(const std::string& message, bool mustArrive);

    int socket_ = -1;  // connected to the manager's socket; -1: none
    double aliveEvery_ = 0;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread progress_;
};

}  // namespace cli
