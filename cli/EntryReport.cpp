#include "cli/EntryReport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cli {

namespace {

std::string MoveReasonCode(platform::MoveResult result) {
    switch (result) {
        case platform::MoveResult::Moved:
            return "";
        case platform::MoveResult::DestinationExists:
            return "name-taken";
        case platform::MoveResult::NotAFile:
            return "not-a-file";
        case platform::MoveResult::SourceChanged:
            return "changed-while-copied";
        case platform::MoveResult::WriterUnknown:
            return "writer-unknown";
        case platform::MoveResult::Stopped:
            return "stopped";
        case platform::MoveResult::Failed:
            return "move-failed";
    }
    return "move-failed";
}

// A distance as a plain number; empty for none. A rule's distance is never
// below zero: rounding can put one of identical pictures a hair under it,
// which is shown as the zero it is.
std::string Distance(double distance, const char* format) {
    if (std::isnan(distance)) return "";
    char text[40];
    std::snprintf(text, sizeof text, format, distance > 0 ? distance : 0.0);
    return text;
}

// `text` followed by spaces up to `columns` columns, and at least one.
std::string PaddedTo(const std::string& text, std::size_t columns) {
    const std::size_t taken = TerminalColumns(text);
    return text + std::string(taken < columns ? columns - taken : 1, ' ');
}

}  // namespace

std::string MoveReason(const platform::MoveOutcome& outcome) {
    std::string reason = MoveReasonCode(outcome.result);
    if (outcome.error != 0 && outcome.result != platform::MoveResult::DestinationExists) {
        reason += std::string(": ") + std::strerror(outcome.error);
    }
    return reason;
}

std::string EntryReport::Header(const std::vector<std::string>& labels, bool discovery) {
    // Found cameras are not known when the header is written: a discovery
    // gives each entry's distance to its verdict's sample (or to the
    // nearest one) instead of a column a sample.
    std::vector<Cell> header{"entry", "verdict"};
    if (discovery) {
        header.push_back("distance");
    } else {
        header.insert(header.end(), labels.begin(), labels.end());
    }
    header.push_back("reason");
    header.push_back("picture");
    return CsvLine(header);
}

EntryReport::EntryReport(std::vector<std::string> labels, bool dryRun, bool listing,
                         Console* console, std::FILE* report, bool discovery, AppendedReport* grown)
    : labels_(std::move(labels)),
      dryRun_(dryRun),
      listing_(listing),
      discovery_(discovery),
      console_(console),
      report_(report),
      grown_(grown) {
    if (report_ != nullptr) {
        const std::string line = Header(labels_, discovery_) + "\n";
        reportOk_ = std::fwrite(line.data(), 1, line.size(), report_) == line.size();
    }
    if (listing_) {
        std::string line;
        if (discovery_) {
            line = PaddedTo("distance", 12);
        } else {
            for (const std::string& label : labels_)
                line += PaddedTo(label, TerminalColumns(label) + 4);
        }
        console_->Line(line + PaddedTo("verdict", 12) + "entry");
    }
}

std::string EntryReport::CsvLine(const std::vector<Cell>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        // Escaped as on the terminal: a name is one line of the report, and
        // a viewer that shows the file acts on none of its bytes.
        std::string field = TerminalName(fields[i].text);
        // A text cell a spreadsheet would take for a formula is shown as
        // text; a number stays a number.
        if (!fields[i].number && !field.empty() && std::strchr("=+-@", field[0]) != nullptr) {
            field.insert(0, "'");
        }
        if (field.find_first_of(",\"") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (const char c : field) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

std::string EntryReport::Verdict(const core::EntryOutcome& outcome) const {
    if (!outcome.hasFrame()) return "no-frame";
    if (outcome.match < 0) return "no-match";
    return outcome.matchLabel;
}

namespace {

// The distance to the verdict's sample, or to the nearest sample when there
// is no verdict; NaN when there is none.
double ShownDistance(const core::EntryOutcome& outcome) {
    if (outcome.match >= 0) return outcome.distances[static_cast<std::size_t>(outcome.match)];
    double nearest = std::numeric_limits<double>::quiet_NaN();
    for (const double distance : outcome.distances) {
        if (!std::isnan(distance) && !(distance >= nearest)) nearest = distance;
    }
    return nearest;
}

}  // namespace

void EntryReport::WriteRow(const std::vector<Cell>& fields) {
    const std::string line = CsvLine(fields) + "\n";
    if (grown_ != nullptr) {
        // A watch's report goes on after a row it lost: the disk that was
        // full or read-only may take the next one. Each run of lost rows is
        // said as it begins and as it ends.
        if (grown_->AddRow(line)) {
            if (rowsLost_ > 0) {
                console_->Error("the report is written again; " + std::to_string(rowsLost_) +
                                " row" + (rowsLost_ == 1 ? " is" : "s are") + " missing from it");
            }
            rowsLost_ = 0;
        } else {
            if (rowsLost_++ == 0) {
                console_->Error(std::string("a row of the report could not be written: ") +
                                std::strerror(errno) + "; later rows are written once they can be");
            }
            reportOk_ = false;
        }
        return;
    }
    if (report_ == nullptr || !reportOk_) return;
    reportOk_ = std::fwrite(line.data(), 1, line.size(), report_) == line.size();
}

void EntryReport::OnLinkNotRepointed(const std::string& link, int error) {
    ++linksNotRepointed_;
    const std::string why = error != 0 ? std::strerror(error) : "no reason given";
    console_->Error("could not point the link " + TerminalName(link) +
                    " at its moved recording: " + why);
    // A line of its own, with the columns of any other: no verdict and no
    // distances, since the link itself was not examined here.
    std::vector<Cell> fields{link.substr(link.find_last_of('/') + 1), ""};
    fields.resize(fields.size() + (discovery_ ? 1 : labels_.size()), Cell::Number(""));
    fields.push_back("link-not-repointed" + (error != 0 ? ": " + why : std::string()));
    fields.push_back("");
    WriteRow(fields);
}

void EntryReport::OnEntry(const core::EntryOutcome& outcome) {
    if (outcome.match >= 0) ++matches_;
    std::string reason;
    if (outcome.move) {
        reason = MoveReason(*outcome.move);
        const platform::MoveResult result = outcome.move->result;
        if (result != platform::MoveResult::Moved && result != platform::MoveResult::Stopped) {
            ++unmoved_;
            // A reason no system error names is said in words.
            const std::string words =
                result == platform::MoveResult::WriterUnknown
                    ? " (cannot tell whether a writer still holds it open: it stays whole "
                      "where it is)"
                    : "";
            console_->Error("could not move " + TerminalName(outcome.name) + " into " +
                            outcome.matchLabel + ": " + reason + words);
        }
    }
    if (outcome.becameSample) {
        ++found_;
        if (reason.empty()) reason = "new-sample";
        // Without a listing, which recording became which camera is still said.
        if (!listing_) console_->Line(outcome.matchLabel + ": " + TerminalName(outcome.name));
    }
    if (!listing_ && report_ == nullptr && grown_ == nullptr) return;
    if (!outcome.hasFrame()) reason = playerapi::ReasonCode(outcome.grab);
    if (outcome.match < 0 && outcome.flat) reason = "flat-picture";
    const std::string verdict = Verdict(outcome);
    if (grown_ != nullptr || (report_ != nullptr && reportOk_)) {
        std::vector<Cell> fields{outcome.name, verdict};
        if (discovery_) {
            fields.push_back(Cell::Number(Distance(ShownDistance(outcome), "%.17g")));
        } else {
            for (const double distance : outcome.distances) {
                fields.push_back(Cell::Number(Distance(distance, "%.17g")));
            }
        }
        fields.push_back(reason);
        fields.push_back(!outcome.hasFrame() ? "" : outcome.laterPicture ? "later" : "first");
        WriteRow(fields);
    }
    if (listing_) {
        std::string line;
        const auto shown = [](double distance) {
            const std::string text = Distance(distance, "%.4f");
            return text.empty() ? std::string("-") : text;
        };
        if (discovery_) {
            line = PaddedTo(shown(ShownDistance(outcome)), 12);
        } else {
            for (std::size_t i = 0; i < outcome.distances.size(); ++i) {
                line += PaddedTo(shown(outcome.distances[i]), TerminalColumns(labels_[i]) + 4);
            }
        }
        line += PaddedTo(verdict, 12) + TerminalName(outcome.name);
        if (!reason.empty()) line += "  (" + reason + ")";
        if (outcome.laterPicture) line += "  (decided by a later picture)";
        console_->Line(line);
    }
}

}  // namespace cli
