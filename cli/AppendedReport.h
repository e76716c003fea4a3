// The report of a watch: one file that grows by a row a recording as each
// is sorted, so that what was done is on disk at once and a restart goes on
// where the last run stopped. It is made new (exclusively, never through a
// link) with its header, or continued when it is a regular file whose
// first line is exactly that header, or an empty one (a report emptied in
// place by a rotation, which then takes its header first); anything else is
// left alone. Rows are only ever added at its end.
//
// A row that cannot be written (its disk full or read-only for a while) is
// lost, and said by the caller; the rows after it are written as soon as
// they can be, each on a line of its own, so that a watch that runs for
// months keeps its report once the disk has room again.
#pragma once

#include <string>

namespace cli {

class AppendedReport {
public:
    // `header`: the report's first line, without its line end.
    AppendedReport(const std::string& path, const std::string& header);
    ~AppendedReport();
    AppendedReport(const AppendedReport&) = delete;
    AppendedReport& operator=(const AppendedReport&) = delete;

    // Whether it is open for rows; when not, Error() says why.
    bool Ready() const { return fd_ >= 0; }
    // Whether it was there before (made now, it has its header already too).
    bool Continued() const { return continued_; }
    const std::string& Error() const { return error_; }
    // Adds `line` (a row with its line end) at the end, in one write. A
    // report emptied in place since it was opened (a rotation that copies it
    // away and truncates it, as logrotate's copytruncate does) takes its
    // header again first, so that every file of the rotation begins with
    // it; one whose last row was cut short (a disk that filled up in the
    // middle of it) gets a line end first. False, with errno set, when the
    // row could not be written whole.
    bool AddRow(const std::string& line);
    // Closes it.
    void Close();

private:
    // What the file needs before its next row: its header when it is empty,
    // a line end when its last row was cut short, else nothing.
    std::string Mending() const;

    const std::string header_;
    int fd_ = -1;
    bool continued_ = false;
    std::string error_;
};

}  // namespace cli
