// What a watch tells the service manager that started it: ready once the
// first scan is done, its status in a line, that it is alive (the
// watchdog), that it reloads or stops. Outside a service nothing is sent.
#pragma once

#include <string>

namespace cli {

class ServiceNotifier {
public:
    ServiceNotifier();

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
    double aliveEvery_ = 0;
};

}  // namespace cli
