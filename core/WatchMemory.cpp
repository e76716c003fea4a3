/*
 * Turns a WatchMemory into line-based text and back, and decides which proposals the watch still
 * makes. Writing goes kind by kind: the header, the proposal time, each camera followed by its
 * days, then drifts, leftovers, proposed names and an end line. Every name is escaped so it stays
 * one space-separated field, and every list and the whole text are kept within WatchMemory's
 * bounds. Reading checks the header, then parses each line by its first field into a fresh
 * WatchMemory, attaching day lines to the camera line before them. The result is handed over only
 * once the end line has been read.
 */
#include "core/WatchMemory.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/Drift.h"

namespace core {

namespace {

// Every byte outside printable ASCII, a space and '%' as %XX: a name is one
// field of its line whatever it holds.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // For example "a b%" becomes "a%20b%25". Hex is written in uppercase because HexDigit
        // reads only uppercase, so a name escaped here reads back to the same bytes.
        if (byte <= 0x20 || byte >= 0x7F || c == '%') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// The value of one uppercase hex digit, or -1 for any other character, lowercase included.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses Escaped into `text`: each %XX becomes one byte and other characters are kept. It
// returns false on a % without two hex digits after it, and on a result that is empty or longer
// than kLongestName.
bool Unescaped(const std::string& field, std::string* text) {
    text->clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            *text += field[i];
            continue;
        }
        // A % needs two more characters: in "%4" i+2 is 2, which is not below the size of 2, so
        // the field is refused.
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !text->empty() && text->size() <= WatchMemory::kLongestName;
}

// %.17g gives enough significant digits for strtod to read back the same double, so sums and
// distances come back unchanged after a restart.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool WholeNumber(const std::string& field, std::int64_t* value) {
    if (field.empty()) return false;
    // errno is cleared first because strtoll sets ERANGE only on overflow. A value beyond the
    // range of long long is then refused rather than clamped.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(field.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

// Any trailing character, as in "1.5x", leaves `end` short of the terminator, and the field is
// refused.
bool RealNumber(const std::string& field, double* value) {
    if (field.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(field.c_str(), &end);
    return *end == '\0';
}

// Splits on every single space, so two spaces in a row give an empty field, which then fails its
// parse. A line with no space gives one field, so fields[0] always exists.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t space = line.find(' ', at);
        fields.push_back(
            line.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return fields;
}

// An empty list is written as "-", so the field is never empty and Fields still counts it. Values
// are comma-separated: {1.5, 2} becomes "1.5,2".
std::string DistancesText(const std::vector<double>& distances) {
    if (distances.empty()) return "-";
    std::string text;
    for (std::size_t i = 0; i < distances.size(); ++i) {
        text += (i > 0 ? "," : "") + Number(distances[i]);
    }
    return text;
}

// Reads the form DistancesText writes. A segment that is not a number (such as the empty one in
// "1,,2"), or more than kMostCameras values, refuses the whole field.
bool ReadDistances(const std::string& field, std::vector<double>* distances) {
    distances->clear();
    if (field == "-") return true;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = field.find(',', at);
        double value = 0;
        if (!RealNumber(
                field.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                &value) ||
            distances->size() >= WatchMemory::kMostCameras) {
            return false;
        }
        distances->push_back(value);
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

}  // namespace

std::string WatchMemoryText(const WatchMemory& memory) {
    std::string text = std::string(kWatchMemoryHeader) + "\n";
    text +=
        "# kept by kestrelsort-cli --watch over its restarts; the prints of the\n"
        "# recordings are not kept: each watch examines the scan folder again\n";
    // The end line and a margin stay within the bound.
    const std::size_t room = WatchMemory::kLargestText - 64;
    // Appends a line only if the line and its newline still fit in `room`, and reports whether it
    // did. A line that does not fit is dropped whole, never cut.
    const auto add = [&](const std::string& line) {
        if (text.size() + line.size() + 1 > room) return false;
        text += line + "\n";
        return true;
    };
    add("proposed-at " + std::to_string(memory.proposedAt));
    std::size_t cameras = 0;
    for (const auto& [label, history] : memory.cameras) {
        // A camera past kMostCameras, or one whose label is too long to read back, is skipped, so
        // the text never holds more than ReadWatchMemory accepts.
        if (++cameras > WatchMemory::kMostCameras || label.size() > WatchMemory::kLongestName) {
            continue;
        }
        // When a camera's own line no longer fits, the cameras end there, so no day line is
        // written without its camera before it.
        if (!add("camera " + Escaped(label) + " " + std::to_string(history.LastMatchAt()))) break;
        for (const MatchDay& day : history.Days()) {
            // An empty or overlong farthest name is written as "-", which the reader takes as no
            // name.
            const std::string name =
                day.farthestName.empty() || day.farthestName.size() > WatchMemory::kLongestName
                    ? "-"
                    : Escaped(day.farthestName);
            add("day " + std::to_string(day.day) + " " + std::to_string(day.matches) + " " +
                Number(day.sumNearness) + " " + Number(day.farthest) + " " +
                Number(day.farthestToOthers) + " " + name);
        }
    }
    std::size_t drifts = 0;
    for (const auto& [label, drift] : memory.drifts) {
        // A drift with a label or name that is empty or overlong is skipped, and it is not counted
        // toward the bound.
        if (label.empty() || label.size() > WatchMemory::kLongestName || drift.name.empty() ||
            drift.name.size() > WatchMemory::kLongestName) {
            continue;
        }
        if (++drifts > WatchMemory::kMostCameras) break;
        if (!add("drift " + Escaped(label) + " " + std::to_string(drift.at) + " " +
                 std::to_string(drift.day) + " " + Escaped(drift.name))) {
            break;
        }
    }
    std::size_t leftovers = 0;
    for (const KeptLeftover& kept : memory.leftovers) {
        if (kept.name.empty() || kept.name.size() > WatchMemory::kLongestName) continue;
        if (++leftovers > WatchMemory::kMostLeftovers) break;
        if (!add("leftover " + std::to_string(kept.size) + " " + std::to_string(kept.modified) +
                 " " + std::to_string(kept.firstSeen) + " " + Escaped(kept.name) + " " +
                 DistancesText(kept.distances))) {
            break;
        }
    }
    std::size_t proposed = 0;
    for (const auto& [name, at] : memory.proposed) {
        if (name.empty() || name.size() > WatchMemory::kLongestName) continue;
        if (++proposed > WatchMemory::kMostProposed) break;
        if (!add("proposed " + std::to_string(at) + " " + Escaped(name))) break;
    }
    // The end line is added without the room check: the 64 bytes held back keep it within
    // kLargestText.
    return text + "end\n";
}

bool ReadWatchMemory(const std::string& text, WatchMemory* memory, std::string* why) {
    if (text.size() > WatchMemory::kLargestText) {
        *why = "it is larger than any the watch writes";
        return false;
    }
    // Everything is read into `read` and moved into `memory` only after the end line, so any
    // refusal leaves `memory` as it was.
    WatchMemory read;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kWatchMemoryHeader) {
        *why = "it does not begin as the watch's state does";
        return false;
    }
    // The camera that the next day lines belong to, which is the last camera line read. Pointers
    // into a std::map stay valid as more cameras are inserted.
    CameraHistory* camera = nullptr;
    bool ended = false;
    int number = 1;
    const auto refuse = [&](const std::string& what) {
        *why = "line " + std::to_string(number) + " " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        // Nothing may follow the end line, not even a blank or comment line.
        if (ended) return refuse("follows its end");
        // getline sets eof only on a line that ends without a newline. Every line written ends in
        // one, so such a line, like "end" without its newline, means the text was cut.
        if (lines.eof()) return refuse("is cut short");
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = Fields(line);
        const std::string& kind = fields[0];
        // Each kind is recognised only with its exact field count. Any other count falls through
        // to the final refusal.
        if (kind == "end" && fields.size() == 1) {
            ended = true;
        } else if (kind == "proposed-at" && fields.size() == 2) {
            if (!WholeNumber(fields[1], &read.proposedAt)) return refuse("has no time");
        } else if (kind == "camera" && fields.size() == 3) {
            std::string label;
            std::int64_t last = 0;
            if (!Unescaped(fields[1], &label) || !WholeNumber(fields[2], &last) ||
                read.cameras.count(label) != 0 ||
                read.cameras.size() >= WatchMemory::kMostCameras) {
                return refuse("is no camera of its own");
            }
            camera = &read.cameras[label];
            camera->RestoreLastMatch(last);
        } else if (kind == "day" && fields.size() == 7) {
            MatchDay day;
            std::int64_t matches = 0;
            // A day line before any camera line is refused. matches must be positive and fit in
            // uint32_t before the narrowing cast below.
            if (camera == nullptr || !WholeNumber(fields[1], &day.day) ||
                !WholeNumber(fields[2], &matches) || matches <= 0 || matches > UINT32_MAX ||
                !RealNumber(fields[3], &day.sumNearness) || !RealNumber(fields[4], &day.farthest) ||
                !RealNumber(fields[5], &day.farthestToOthers) ||
                (fields[6] != "-" && !Unescaped(fields[6], &day.farthestName)) ||
                camera->Days().size() >= CameraHistory::kDaysKept) {
                return refuse("is no day of a camera");
            }
            day.matches = static_cast<std::uint32_t>(matches);
            // Restore decides whether the day follows the camera's previous one, and a false from
            // it refuses the whole text.
            if (!camera->Restore(day)) return refuse("is no day after the one before");
        } else if (kind == "leftover" && fields.size() == 6) {
            KeptLeftover kept;
            if (!WholeNumber(fields[1], &kept.size) || kept.size < 0 ||
                !WholeNumber(fields[2], &kept.modified) ||
                !WholeNumber(fields[3], &kept.firstSeen) || !Unescaped(fields[4], &kept.name) ||
                !ReadDistances(fields[5], &kept.distances) ||
                read.leftovers.size() >= WatchMemory::kMostLeftovers) {
                return refuse("is no recording left");
            }
            read.leftovers.push_back(std::move(kept));
        } else if (kind == "drift" && fields.size() == 5) {
            std::string label;
            DriftProposed drift;
            if (!Unescaped(fields[1], &label) || !WholeNumber(fields[2], &drift.at) ||
                !WholeNumber(fields[3], &drift.day) || !Unescaped(fields[4], &drift.name) ||
                read.drifts.count(label) != 0 || read.drifts.size() >= WatchMemory::kMostCameras) {
                return refuse("is no drift proposed");
            }
            read.drifts[label] = std::move(drift);
        } else if (kind == "proposed" && fields.size() == 3) {
            std::int64_t at = 0;
            std::string name;
            if (!WholeNumber(fields[1], &at) || !Unescaped(fields[2], &name) ||
                read.proposed.size() >= WatchMemory::kMostProposed) {
                return refuse("is no name proposed");
            }
            read.proposed[name] = at;
        } else {
            return refuse("is not a line of the watch's state");
        }
    }
    if (!ended) {
        *why = "it is cut short";
        return false;
    }
    *memory = std::move(read);
    return true;
}

bool DriftDue(const Proposal& proposal, const std::string& camera,
              const std::map<std::string, DriftProposed>& drifts, std::int64_t now) {
    const auto before = drifts.find(camera);
    if (before == drifts.end()) return true;
    // kRecentDays days in seconds, at 86400 seconds a day. Both the later match day and this much
    // elapsed time must hold.
    const std::int64_t week = static_cast<std::int64_t>(kRecentDays) * 86400;
    return proposal.matchDay > before->second.day && now - before->second.at >= week;
}

std::vector<Proposal> NotYetProposed(const std::vector<Proposal>& proposals,
                                     const std::vector<Leftover>& leftovers,
                                     const std::map<std::string, std::int64_t>& proposed) {
    std::vector<Proposal> fresh;
    for (const Proposal& proposal : proposals) {
        // known counts the members whose leftover name was proposed before. Each member adds 0 or
        // 1, so known never exceeds the member count.
        std::size_t known = 0;
        for (const std::size_t at : proposal.members) {
            known += proposed.count(leftovers[at].name);
        }
        // A group is kept when at least half its members are new. With 4 members, 2 known gives
        // 2*2=4, which is at least 4, so it is kept; 3 known gives 2, below 4, so it waits. A
        // group with no members passes, as 0>=0.
        if (2 * (proposal.members.size() - known) >= proposal.members.size()) {
            fresh.push_back(proposal);
        }
    }
    return fresh;
}

}  // namespace core
