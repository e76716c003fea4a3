#include "cli/Console.h"

#include <algorithm>
#include <cstdio>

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

}  // namespace

Console::Console(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

void Console::Line(const std::string& text) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBar();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (started_ && terminal_) DrawBar();
}

void Console::Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBar();
    std::fprintf(stderr, "kestrelsort-cli: %s\n", text.c_str());
    std::fflush(stderr);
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
