// kestrelsort-watch-generator: run by systemd at boot and at each
// `systemctl daemon-reload`, it opens each watch service's folders to it
// (see WatchDropIns.h).
//   kestrelsort-watch-generator NORMAL-DIR [EARLY-DIR LATE-DIR]
// Its drop-ins go to the normal folder, below what an administrator writes
// in /etc. What it leaves out is said on standard error, which systemd
// gives the kernel's log: with a warning's priority, and its name, since
// that log names no program. It never fails: a service left out is said,
// and the boot goes on.
#include "service/WatchDropIns.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string name = std::string(service::kWatchUnitPrefix) + "-generator";
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "<3>%s: takes the output folders systemd gives it (1 or 3)\n",
                     name.c_str());
        return 1;
    }
    for (const std::string& line : service::WriteDropIns(KESTREL_WATCH_CONFIG_FOLDER, argv[1])) {
        std::fprintf(stderr, "<4>%s: %s\n", name.c_str(), line.c_str());
    }
    return 0;
}
