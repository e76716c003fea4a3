#include "cli/TomlNesting.h"

#include <cstddef>
#include <vector>

namespace cli {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ >= text_.size(); }
    char Next() const { return text_[at_]; }
    bool Starts(std::string_view with) const { return text_.substr(at_, with.size()) == with; }
    int Line() const { return line_; }

    // Steps over one character, counting lines.
    void Step() {
        if (text_[at_] == '\n') ++line_;
        ++at_;
    }

    // Steps over the string that starts here, in any of TOML's four forms.
    // One left open ends where the parser would stop reading it: a one-line
    // string at the end of its line, a multi-line one at the end of the text.
    void SkipString() {
        const char quote = Next();
        const bool basic = quote == '"';
        const std::string_view triple = basic ? "\"\"\"" : "'''";
        if (Starts(triple)) {
            at_ += triple.size();
            while (!AtEnd()) {
                if (basic && Next() == '\\') {
                    ++at_;
                    if (!AtEnd()) Step();
                } else if (Starts(triple)) {
                    at_ += triple.size();
                    // Up to two more quotes close it: the last three are the end.
                    for (int more = 0; more < 2 && !AtEnd() && Next() == quote; ++more) ++at_;
                    return;
                } else {
                    Step();
                }
            }
            return;
        }
        ++at_;
        while (!AtEnd() && Next() != '\n') {
            if (basic && Next() == '\\') {
                ++at_;
                if (!AtEnd() && Next() != '\n') ++at_;
            } else if (Next() == quote) {
                ++at_;
                return;
            } else {
                ++at_;
            }
        }
    }

    // Steps to the end of the comment that starts here, before its newline.
    void SkipComment() {
        while (!AtEnd() && Next() != '\n') ++at_;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

}  // namespace

int LineNestedDeeperThan(std::string_view text, int most) {
    Scanner scan(text);
    // The containers the lines below the last header go into.
    int base = 0;
    // The containers around the place scanned: the table's, those opened
    // by the dotted parts of the key being read, and the open lists and
    // inline tables.
    int levels = 0;
    // For each open list or inline table, `levels` where it opened: a comma
    // or its end goes back there.
    std::vector<int> open;
    bool statementStarts = true;
    while (!scan.AtEnd()) {
        const char c = scan.Next();
        if (c == '\n') {
            scan.Step();
            if (open.empty()) {
                levels = base;
                statementStarts = true;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            scan.Step();
            continue;
        }
        if (c == '#') {
            scan.SkipComment();
            continue;
        }
        if (c == '"' || c == '\'') {
            scan.SkipString();
            statementStarts = false;
            continue;
        }
        if (statementStarts && c == '[') {
            // A header, [a.b] or [[a.b]], up to its end or its line's.
            const int line = scan.Line();
            int parts = 1;
            scan.Step();
            while (!scan.AtEnd() && scan.Next() != '\n' && scan.Next() != ']') {
                if (scan.Next() == '"' || scan.Next() == '\'') {
                    scan.SkipString();
                    continue;
                }
                if (scan.Next() == '.') ++parts;
                scan.Step();
            }
            while (!scan.AtEnd() && scan.Next() == ']') scan.Step();
            // At most every part is a list of tables with a table in it.
            base = parts > most ? most + 1 : 2 * parts;
            levels = base;
            if (levels > most) return line;
            statementStarts = false;
            continue;
        }
        statementStarts = false;
        if (c == '.') {
            ++levels;
        } else if (c == '[' || c == '{') {
            open.push_back(levels);
            ++levels;
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                levels = open.back();
                open.pop_back();
            }
        } else if (c == ',') {
            levels = open.empty() ? base : open.back() + 1;
        }
        if (levels > most) return scan.Line();
        scan.Step();
    }
    return 0;
}

}  // namespace cli
