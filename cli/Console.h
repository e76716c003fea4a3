// Where kestrelsort-cli writes: the listing and the summary on standard
// output, errors and progress on standard error. Progress is a bar that
// redraws itself on a terminal and a plain line every few seconds anywhere
// else. Safe to use from several threads; a listing line never lands in the
// middle of the bar. Where a stream goes to the system's journal (a
// service), each line carries its priority there: errors, warnings, notes.
// Beside it, how a name is shown there: one line that acts on nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace cli {

class Console {
public:
    // `quiet`: nothing but errors. `terminal`: standard error is a terminal.
    Console(bool quiet, bool terminal);

    void Line(const std::string& text);
    void Error(const std::string& text);
    // Something that did not go as it should and was dealt with (a
    // recording that cannot be read stays): standard error.
    void Warning(const std::string& text);
    // A line that redraws itself on a terminal (a watch's figures), kept
    // below what is printed meanwhile; nothing anywhere else.
    void Status(const std::string& text);
    // `done` of `total` entries; drawn at most ten times a second.
    void Progress(std::int32_t done, std::int32_t total);
    // Draws the final figures, `done` entries taken in all, and leaves the
    // bar's line. (Entries without a picture send no position, so the last
    // position may fall short of what was done.)
    void EndProgress(std::int32_t done);

private:
    using Clock = std::chrono::steady_clock;

    void ClearBar();                                               // with the lock held
    void DrawBar();                                                // with the lock held
    void DrawStatus();                                             // with the lock held
    void ToStderr(const char* priority, const std::string& text);  // with the lock held
    std::string Figures() const;

    const bool quiet_;
    const bool terminal_;
    const bool outJournal_;  // standard output goes to the journal
    const bool errJournal_;  // standard error does
    std::mutex mutex_;
    std::string status_;
    bool barShown_ = false;
    bool started_ = false;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    std::int32_t done_ = 0;
    std::int32_t total_ = 0;
};

// `text` with every byte sequence that is not UTF-8 shown as U+FFFD, so that
// the listing and the report stay valid UTF-8 whatever the file names hold.
std::string PrintableName(const std::string& text);
// PrintableName with control characters escaped (\n, \x1b, \\ for a
// backslash), so that a name is one line on a terminal and acts on nothing.
std::string TerminalName(const std::string& text);
// About how many columns `text` takes on a terminal: characters of three or
// more bytes (East Asian ones, in the names this prints) take two.
std::size_t TerminalColumns(const std::string& text);

}  // namespace cli
