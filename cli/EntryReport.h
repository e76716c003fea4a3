// Follows a scan entry by entry for kestrelsort-cli: the dry run's listing
// on the console and the CSV report, one line per examined entry with its
// verdict, its distance to every sample, and the reason it has no picture
// or was not moved.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture/FrameGrabber.h"
#include "cli/AppendedReport.h"
#include "cli/Console.h"
#include "core/ScanObserver.h"

namespace cli {

class EntryReport {
public:
    // `labels`: the samples' folder names in order. `report`: an open CSV
    // file or null; the header is written at once.
    // `discovery`: cameras are found as the scan goes (the report then has
    // one distance column, to the verdict's sample).
    // `grown`: a watch's report instead of `report` (which is then null):
    // it has its header already, and each row is added to it; a row it
    // cannot take is said and the later ones go on. It must outlive this
    // object.
    EntryReport(std::vector<std::string> labels, bool dryRun, bool listing, Console* console,
                std::FILE* report, bool discovery = false, AppendedReport* grown = nullptr);

    // The report's first line for these labels, without its line end.
    static std::string Header(const std::vector<std::string>& labels, bool discovery);

    // One examined entry, on the scan's thread.
    void OnEntry(const core::EntryOutcome& outcome);
    // A link left leading nowhere by its recording's move (`link` is where
    // it lies, `error` the errno), on the scan's thread: said on the console
    // and given a line of its own in the report.
    void OnLinkNotRepointed(const std::string& link, int error);

    // Entries whose picture matched a sample.
    int Matches() const { return matches_; }
    // Matching entries that could not be moved (a stopped copy aside).
    int Unmoved() const { return unmoved_; }
    // Links that could not follow their moved recording.
    int LinksNotRepointed() const { return linksNotRepointed_; }
    // Cameras found without a sample.
    int Found() const { return found_; }
    // False once a line of the report could not be written (a watch's
    // report goes on with the later rows all the same).
    bool ReportWritten() const { return reportOk_; }

    // One cell of the report: text (a name, a verdict, a reason) or a
    // number (a distance), which a spreadsheet is to read as one.
    struct Cell {
        // A text cell.
        Cell(std::string text) : text(std::move(text)) {}
        Cell(const char* text) : text(text) {}
        static Cell Number(std::string digits) {
            Cell cell(std::move(digits));
            cell.number = true;
            return cell;
        }
        std::string text;
        bool number = false;
    };

    // The report's line for one entry, without its line end; names escaped
    // as TerminalName does, and a text cell that a spreadsheet would take
    // for a formula kept as text.
    static std::string CsvLine(const std::vector<Cell>& fields);

private:
    std::string Verdict(const core::EntryOutcome& outcome) const;
    void WriteRow(const std::vector<Cell>& fields);

    const std::vector<std::string> labels_;
    const bool dryRun_;
    const bool listing_;
    const bool discovery_;
    Console* const console_;
    std::FILE* const report_;
    AppendedReport* const grown_;
    int matches_ = 0;
    int unmoved_ = 0;
    int linksNotRepointed_ = 0;
    int found_ = 0;
    bool reportOk_ = true;
    int rowsLost_ = 0;  // rows of a watch's report lost in a row
};

// Why a move did not happen, for the report and the error line:
// "move-failed: Permission denied", "name-taken", …
std::string MoveReason(const platform::MoveOutcome& outcome);

}  // namespace cli
