#include "cli/Console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kLineInterval = std::chrono::seconds(5);
constexpr int kBarWidth = 30;

std::string Duration(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// Whether the stream open as `fd` is the one the service manager connected
// to the journal, which it names as "device:inode" in JOURNAL_STREAM.
bool GoesToJournal(int fd) {
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat stream {};
    if (named == nullptr || ::fstat(fd, &stream) != 0) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    return std::sscanf(named, "%llu:%llu", &device, &inode) == 2 && device == stream.st_dev &&
           inode == stream.st_ino;
}

// The journal's priorities, as a line's prefix gives them.
constexpr const char* kErrorPriority = "<3>";
constexpr const char* kWarningPriority = "<4>";
constexpr const char* kNotePriority = "<6>";

}  // namespace

Console::Console(bool quiet, bool terminal)
    : quiet_(quiet),
      terminal_(terminal),
      outJournal_(GoesToJournal(1)),
      errJournal_(GoesToJournal(2)) {}

void Console::Line(const std::string& text) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBar();
    if (outJournal_) std::fputs(kNotePriority, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (started_ && terminal_) DrawBar();
    if (!started_ && terminal_ && !status_.empty()) DrawStatus();
}

void Console::ToStderr(const char* priority, const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%skestrelsort-cli: %s\n", errJournal_ ? priority : "", text.c_str());
    std::fflush(stderr);
}

void Console::Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    ToStderr(kErrorPriority, text);
}

void Console::Warning(const std::string& text) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ToStderr(kWarningPriority, text);
}

void Console::Status(const std::string& text) {
    if (quiet_ || !terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBar();
    status_ = text;
    DrawStatus();
}

void Console::DrawStatus() {
    std::fprintf(stderr, "%s", status_.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

std::string Console::Figures() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = elapsed > 0 ? done_ / elapsed : 0;
    char text[128];
    std::snprintf(text, sizeof text, "%d/%d entries, %.1f/s", done_, total_, rate);
    std::string figures = text;
    if (rate > 0 && done_ < total_) figures += ", " + Duration((total_ - done_) / rate) + " left";
    return figures;
}

void Console::Progress(std::int32_t done, std::int32_t total) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
        // The bar shows at once; plain lines start once there is a rate.
        lastDrawn_ = terminal_ ? now - kBarInterval : now;
    }
    done_ = done;
    total_ = total;
    if (terminal_) {
        if (now - lastDrawn_ < kBarInterval) return;
        lastDrawn_ = now;
        DrawBar();
    } else if (now - lastDrawn_ >= kLineInterval) {
        lastDrawn_ = now;
        const std::string line = Figures();
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

void Console::EndProgress(std::int32_t done) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    started_ = false;
    done_ = done;
    if (terminal_) {
        DrawBar();
        std::fputc('\n', stderr);
        barShown_ = false;
    } else {
        const std::string line = Figures();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Console::ClearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
}

void Console::DrawBar() {
    const int filled =
        total_ > 0
            ? static_cast<int>(static_cast<long long>(std::min(done_, total_)) * kBarWidth / total_)
            : 0;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    const std::string figures = Figures();
    std::fprintf(stderr, "\r\033[K[%s] %s", bar.c_str(), figures.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

}  // namespace cli
