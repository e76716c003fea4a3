// The CSV report's file: written under a temporary name beside the place
// the user named and given that name only once it is complete, so that an
// earlier report stays whole until the new one replaces it and nothing is
// ever emptied on the way. A report that is not committed leaves nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Whether `path` may take a report, looked at without blocking and without
// creating anything. Returns an empty text when it may; otherwise why not,
// with `usage` telling a command line that names the wrong thing (a sample,
// an entry of the scan folder, a folder, a FIFO, a file that is not a
// report) from a place that cannot be written to.
std::string ReportPlaceProblem(const std::string& path, const std::vector<std::string>& samples,
                               const std::string& scanFolder, bool* usage);

// The first line of every report starts with this.
inline constexpr const char* kReportHeaderStart = "entry,verdict,";

class ReportFile {
public:
    // Creates the temporary beside `path`; File() is null when it could not.
    explicit ReportFile(std::string path);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    std::FILE* File() const { return file_; }
    // Flushes the report and gives it its name; false when it could not.
    bool Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

}  // namespace cli
