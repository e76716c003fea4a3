// The measure of a TOML text's nesting taken before it is parsed: every
// form TOML nests by is counted, and what only looks like nesting (inside
// strings and comments) is not, so that a real cameras file is never
// refused for its depth.
#include "cli/TomlNesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace cli {
namespace {

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

constexpr int kMost = 10;

TEST(TomlNestingTest, EveryFormOfNestingCountsAndIsFoundOnItsLine) {
    const struct {
        const char* what;
        std::string text;
        int line;  // where it first nests deeper than kMost; 0: nowhere
    } cases[] = {
        {"a dotted key at the bound", "a" + Repeated(".a", kMost - 1) + " = {}\n", 0},
        {"a dotted key past it", "x = 1\na" + Repeated(".a", kMost + 1) + " = 1\n", 2},
        {"quoted parts count as parts", "x = 1\n\n\"a\"" + Repeated(".'b'", kMost + 1) + " = 1\n",
         3},
        {"a header", "[" + Repeated("a.", kMost / 2) + "a]\n", 1},
        {"a header of lists of tables", "\n[[" + Repeated("a.", kMost / 2) + "a]]\n", 2},
        {"a header's depth below it", "[" + Repeated("a.", kMost / 2 - 1) + "a]\nb.c = 1\n", 2},
        {"lists in lists", "x = " + Repeated("[", kMost + 1) + Repeated("]", kMost + 1), 1},
        {"lists over lines", "x = [\n" + Repeated("[\n", kMost) + Repeated("]\n", kMost + 1),
         kMost + 1},
        {"inline tables", "x = " + Repeated("{a = ", kMost + 1) + "1" + Repeated("}", kMost + 1),
         1},
        {"dotted keys in inline tables", "x = {" + Repeated("a.", kMost) + "a = 1}", 1},
        {"mixed", "x = [{a.b = [{c = " + Repeated("[", kMost) + "]}]}]", 1},
        {"lists side by side stay shallow", "x = [" + Repeated("[[1.5], {a.b = 2}], ", 50) + "]\n",
         0},
        {"dotted keys on lines of their own", Repeated("a.b.c.d = 1\n", 50), 0},
        {"a camera file", "[[camera]]\nname = \"x\"\nalso = [\"a.mp4\", \"b.mp4\"]\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LineNestedDeeperThan(c.text, kMost), c.line);
    }
}

TEST(TomlNestingTest, StringsAndCommentsHoldNoNesting) {
    const std::string deep = Repeated("[{a.", kMost);
    const std::string cases[] = {
        "name = \"" + deep + "\"\n",
        "name = '" + deep + "'\n",
        "name = \"\\\"" + deep + "\"\n",
        "name = \"\"\"\n" + deep + "\n\\\"\"\"" + deep + "\"\"\"\n",
        "name = \"\"\"" + deep + "\"\"\"\"\"\n",
        "name = '''\n" + deep + "\n'''\n",
        "name = ''''" + deep + "''''\n",
        "# " + deep + "\n",
        "[\"" + deep + "\"]\n",
        "\"" + deep + "\" = 1\n",
        "x = [\"" + deep + "\", # " + deep + "\n '" + deep + "']\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LineNestedDeeperThan(text, kMost), 0);
        // And the count goes on after them, from the right line.
        EXPECT_EQ(LineNestedDeeperThan(text + "\nz" + Repeated(".z", kMost + 1) + " = 1\n", kMost),
                  std::count(text.begin(), text.end(), '\n') + 2);
    }
}

}  // namespace
}  // namespace cli
