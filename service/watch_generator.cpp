// kestrelsort-watch-generator: run by systemd at boot and at each
// `systemctl daemon-reload`, it opens each watch service's folders to it
// (see WatchDropIns.h).
//   kestrelsort-watch-generator NORMAL-DIR [EARLY-DIR LATE-DIR]
// Its drop-ins go to the normal folder, below what an administrator writes
// in /etc. What it leaves out is said in the kernel's log, which the journal
// takes in: systemd sends a generator's standard error nowhere, and at boot
// no journal is there yet to be written to. Each line carries a warning's
// priority and the generator's name, since that log names no program. The
// lines go to standard error as well, for whoever runs it by hand. It never
// fails: a service left out is said, and the boot goes on.
#include "service/WatchDropIns.h"

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The longest record every kernel takes whole (older ones refuse more than
// 1024 bytes less 32 for their own prefix), and the longest a reader of the
// log (the journal) gets back, where every byte that is no printable ASCII
// (as UTF-8 is) comes as four, "\\xNN", after a header of up to 48: a
// longer line is cut, not lost or garbled.
constexpr std::size_t kKernelRecordMax = 992;
constexpr std::size_t kKernelReadMax = 2048 - 48;
constexpr char kCut[] = "...";

std::size_t ReadSize(unsigned char c) { return c < 0x20 || c >= 0x7f || c == '\\' ? 4 : 1; }

// `prefix`, `line` and a newline as one record of the kernel's log, the
// line cut at the start of a UTF-8 character where it would not fit.
std::string KernelRecord(const std::string& prefix, const std::string& line) {
    std::size_t read = 1;  // the newline
    for (const char c : prefix) read += ReadSize(static_cast<unsigned char>(c));
    const std::size_t cut = sizeof kCut - 1;
    std::size_t end = 0;    // the bytes of `line` that fit with the cut
    std::size_t whole = 0;  // how many bytes of `line` fit, were it not cut
    for (std::size_t i = 0; i < line.size(); ++i) {
        read += ReadSize(static_cast<unsigned char>(line[i]));
        const std::size_t bytes = prefix.size() + i + 2;
        if (bytes > kKernelRecordMax || read > kKernelReadMax) break;
        whole = i + 1;
        const bool starts =
            i + 1 == line.size() || (static_cast<unsigned char>(line[i + 1]) & 0xc0) != 0x80;
        if (starts && bytes + cut <= kKernelRecordMax && read + cut <= kKernelReadMax) end = i + 1;
    }
    if (whole == line.size()) return prefix + line + "\n";
    return prefix + line.substr(0, end) + kCut + "\n";
}

bool SameFile(int a, int b) {
    struct stat first, second;
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = std::string(service::kWatchUnitPrefix) + "-generator";
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "<3>%s: takes the output folders systemd gives it (1 or 3)\n",
                     name.c_str());
        return 1;
    }
    const std::vector<std::string> said =
        service::WriteDropIns(KESTREL_WATCH_CONFIG_FOLDER, argv[1]);
    if (said.empty()) return 0;
    // No kernel log in a container: standard error is all there is.
    const platform::FileDescriptor kernel(::open("/dev/kmsg", O_WRONLY | O_CLOEXEC | O_NOCTTY));
    const bool stderrToo = kernel.get() < 0 || !SameFile(kernel.get(), STDERR_FILENO);
    const std::string prefix = "<4>" + name + "[" + std::to_string(::getpid()) + "]: ";
    for (const std::string& line : said) {
        if (kernel.get() >= 0) {
            // One write is one record; a failed one leaves standard error.
            const std::string record = KernelRecord(prefix, line);
            (void)!::write(kernel.get(), record.data(), record.size());
        }
        if (stderrToo) std::fprintf(stderr, "<4>%s: %s\n", name.c_str(), line.c_str());
    }
    return 0;
}
