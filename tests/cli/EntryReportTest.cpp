// The report's cells, built without the program: a name of any bytes stays
// one cell of one line that a spreadsheet reads as text and a viewer shows
// without acting on it.
#include "cli/EntryReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Cell = cli::EntryReport::Cell;

TEST(EntryReportTest, HostileNamesStayOneCellOfOneLine) {
    const struct {
        const char* what;
        // A plain string is a text cell; Cell::Number marks a number cell, so "-0.5" stays as it
        // is while the text "=1+1" gets a leading quote.
        std::vector<Cell> cells;
        // The exact line expected: a comma or quote wraps the cell in quotes with inner quotes
        // doubled, control bytes become backslash escapes, and each invalid UTF-8 byte becomes
        // U+FFFD.
        std::string line;
    } cases[] = {
        {"a comma", {"a,b.mp4", "样本-1"}, "\"a,b.mp4\",样本-1"},
        {"quotes", {"say \"hi\".mp4", "no-match"}, "\"say \"\"hi\"\".mp4\",no-match"},
        {"line ends", {"two\nlines\r.mp4", ""}, "two\\nlines\\r.mp4,"},
        {"a backslash, so that no escape is ambiguous", {"a\\nb"}, "a\\\\nb"},
        {"an escape sequence", {"red\x1b[31m.mp4"}, "red\\x1b[31m.mp4"},
        {"a C1 control",
         {"a\xC2\x9B"
          "2J"},
         "a\\u009b2J"},
        {"a byte that is no UTF-8", {"bad\xFF.mp4"}, "bad\xEF\xBF\xBD.mp4"},
        {"a character cut short at the end", {"cut\xE6\x97"}, "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a slash spelt too long",
         {"a\xC0\xAF"
          "b"},
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"a formula, beside a number below zero", {"=1+1", Cell::Number("-0.5")}, "'=1+1,-0.5"},
        {"a formula with commas and quotes",
         {"=HYPERLINK(\"x\",\"y\")"},
         "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = cli::EntryReport::CsvLine(c.cells);
        EXPECT_EQ(line, c.line);
        // PrintableName returning the line unchanged is how the test judges the line to be valid
        // UTF-8.
        EXPECT_EQ(cli::PrintableName(line), line) << "not UTF-8";
        for (const char byte : line) {
            // The cast matters where char is signed: bytes of 0x80 and above, as in multi-byte
            // UTF-8, would otherwise read as negative and fail.
            EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F)
                << "a control byte " << static_cast<int>(byte);
        }
    }
}

}  // namespace
