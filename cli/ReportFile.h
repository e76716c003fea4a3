// The CSV report's file: written beside the place the user named, without a
// name, and given that name only once every write of it succeeded, so that
// an earlier report stays whole until the new one replaces it and nothing is
// ever emptied on the way. It replaces nothing but the earlier report that
// lay there when it was begun, exactly as it was then (same file, size,
// times and contents, a hash of which is taken when it is begun), and takes
// that one's owner and mode. A report that is not committed leaves nothing;
// temporaries of a run killed earlier in the same folder are cleaned when
// it is begun.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/NewFile.h"

namespace cli {

// Whether `path` may take a report, looked at without blocking and without
// creating anything. Returns an empty text when it may; otherwise why not,
// with `usage` telling a command line that names the wrong thing (a sample,
// an entry of the scan folder, a folder, a FIFO, a file that is not a
// report; for a watch an empty file is one, emptied in place) from a place
// that cannot be written to. The samples and the scan folder are those of
// `options`. A report in the result folder while that folder is still to be
// made (the run makes it; a dry run does not) may be: asked again once the
// folder is there, it is looked at as any other.
std::string ReportPlaceProblem(const std::string& path, const Options& options, bool* usage);

// The first line of every report starts with this.
inline constexpr const char* kReportHeaderStart = "entry,verdict,";

class ReportFile {
public:
    // Creates the temporary beside `path`; File() is null when it could not.
    explicit ReportFile(std::string path);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    std::FILE* File() const { return stream_; }
    // Flushes the report and gives it its name; false, with errno set, when
    // a write failed or the place now holds something else than nothing or
    // the earlier report (EEXIST).
    bool Commit();

private:
    std::string path_;
    platform::NewFile file_;
    bool hasEarlier_ = false;
    struct stat earlier_ {};
    std::uint64_t earlierHash_ = 0;
    std::FILE* stream_ = nullptr;
};

}  // namespace cli
