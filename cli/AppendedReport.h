// The report of a watch: one file that grows by a row a recording as each
// is sorted, so that what was done is on disk at once and a restart goes on
// where the last run stopped. It is made new (exclusively, never through a
// link) with its header, or continued when it is a regular file whose
// first line is exactly that header, or an empty one (a report emptied in
// place by a rotation, which then takes its header first); anything else is
// left alone. Rows are only ever added at its end.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

class AppendedReport {
public:
    // `header`: the report's first line, without its line end.
    AppendedReport(const std::string& path, const std::string& header);
    ~AppendedReport();
    AppendedReport(const AppendedReport&) = delete;
    AppendedReport& operator=(const AppendedReport&) = delete;

    // Where rows go, a line at a time; null when the report cannot be
    // made or continued, and Error() says why.
    std::FILE* File() const { return stream_; }
    // Whether it was there before (made now, it has its header already too).
    bool Continued() const { return continued_; }
    const std::string& Error() const { return error_; }
    // Called before each row: a report emptied in place since it was opened
    // (a rotation that copies it away and truncates it, as logrotate's
    // copytruncate does) takes its header again first, so that every file
    // of the rotation begins with it. False when it cannot be looked at or
    // written.
    bool BeginRow();
    // Flushes and closes it; false when a row could not be written.
    bool Close();

private:
    // Rows go through `fd` from now on, or it is closed and Error() says why.
    bool TakeStream(int fd);

    const std::string header_;
    std::FILE* stream_ = nullptr;
    bool continued_ = false;
    std::string error_;
};

}  // namespace cli
