/*
 * Sends output to two streams: Line writes to standard output, while Error, Warning, progress and
 * status go to standard error. All of them share one mutex, so a printed line first erases the bar
 * or status line and then redraws it below. Progress keeps a start time and counts, and shows them
 * as a throttled bar on a terminal or as a figures line every five seconds elsewhere. The free
 * functions make names presentable: PrintableName replaces non-UTF-8 bytes, and TerminalName
 * escapes controls on top of that.
 */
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

// Rounds to the nearest second and shows m:ss, or h:mm:ss from one hour on: 125.4 gives "2:05",
// 3725 gives "1:02:05".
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
    // The stream is the journal's only when both numbers of JOURNAL_STREAM match the device and
    // inode fstat reports for the descriptor.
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

// Length of the UTF-8 sequence starting at `at`, or 0 when it is none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned minimum = 0;
    // ASCII is a one-byte sequence. C2..DF start two bytes, E0..EF three and F0..F4 four, and any
    // other lead (a continuation, C0, C1, F5..FF) starts none.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    // The lead keeps 7 - length bits (0x1F, 0x0F or 0x07), and each continuation adds six more: E2
    // 82 AC gives 0x20AC.
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, code points past U+10FFFF and surrogates count as no sequence, so the caller
    // treats their first byte as invalid.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string TerminalName(const std::string& text) {
    const std::string printable = PrintableName(text);
    std::string shown;
    shown.reserve(printable.size());
    for (std::size_t at = 0; at < printable.size(); ++at) {
        const auto byte = static_cast<unsigned char>(printable[at]);
        // C1 controls arrive as the two bytes C2 80..C2 9F.
        const bool c1 = byte == 0xC2 && at + 1 < printable.size() &&
                        static_cast<unsigned char>(printable[at + 1]) < 0xA0;
        // Working on PrintableName's output guarantees valid UTF-8, so a C2 byte is always a lead.
        // Bytes of multi-byte letters are copied as they are; only C0 controls, DEL, backslash and
        // C1 controls are escaped.
        if (byte >= 0x20 && byte != 0x7F && byte != '\\' && !c1) {
            shown += printable[at];
            continue;
        }
        switch (byte) {
            case '\n':
                shown += "\\n";
                break;
            case '\r':
                shown += "\\r";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\\':
                shown += "\\\\";
                break;
            default: {
                const unsigned code = c1 ? static_cast<unsigned char>(printable[++at]) : byte;
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, c1 ? "\\u%04x" : "\\x%02x", code);
                shown += escaped;
            }
        }
    }
    return shown;
}

std::string PrintableName(const std::string& text) {
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        // Each invalid byte is replaced on its own and the scan resumes at the next byte, so FF FE
        // becomes two U+FFFD.
        if (length == 0) {
            printable += "\xEF\xBF\xBD";
            ++at;
        } else {
            printable.append(text, at, length);
            at += length;
        }
    }
    return printable;
}

std::size_t TerminalColumns(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        // An invalid byte counts as one column; three- and four-byte sequences count two, so "日"
        // is 2 and "é" is 1.
        const std::size_t length = std::max<std::size_t>(1, Utf8Length(text, at));
        columns += length >= 3 ? 2 : 1;
        at += length;
    }
    return columns;
}

Console::Console(bool quiet, bool terminal)
    : quiet_(quiet),
      terminal_(terminal),
      outJournal_(GoesToJournal(1)),
      errJournal_(GoesToJournal(2)) {}

void Console::Line(const std::string& text) {
    if (quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Both streams share the terminal, so the bar is erased before the line and drawn again after
    // it: the bar while progress runs, otherwise the status line.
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

// Unlike every other kind of output, errors are written even when quiet.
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
    // Marking the status as shown lets ClearBar erase it, like the bar, before anything else is
    // printed.
    barShown_ = true;
}

std::string Console::Figures() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    // Time left uses the average rate so far: 50 of 200 after 10 s is 5/s, and 150 / 5 gives "0:30
    // left".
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
    // The counts are stored even when the throttle draws nothing, so the next drawing or
    // EndProgress shows the latest ones.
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
    // Without a started run there is nothing to finish. Clearing started_ makes the next Progress
    // call begin a new timing.
    if (!started_) return;
    started_ = false;
    done_ = done;
    if (terminal_) {
        DrawBar();
        std::fputc('\n', stderr);
        // The newline keeps the final bar on screen, and setting barShown_ to false stops a later
        // ClearBar from erasing it.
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
    // done is capped at total and widened before the multiplication: 45 of 120 gives 45*30/120 =
    // 11 '#' and 19 '.'; a total of zero gives an empty bar.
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
