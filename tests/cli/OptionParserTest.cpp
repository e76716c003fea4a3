// The command line as the option table and its parser take it, in process:
// what is taken, what is refused and why, the checks across options, the
// synopsis held to the parser, and where a cameras file's cameras and
// settings land among the command line's.
#include "cli/OptionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/OptionTable.h"
#include "cli/Options.h"
#include "cli/Usage.h"
#include "tests/fixtures/TempFolder.h"

namespace cli {
namespace {

using Names = std::vector<std::string>;

const Names kLeast{"--sample", "a.mp4", "--scan", "s", "--result", "r"};

Names With(Names arguments, const Names& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(OptionParserTest, TakesEachSpellingOfAValue) {
    const struct {
        Names arguments;
        bool (*holds)(const Options&);
    } cases[] = {
        {kLeast,
         [](const Options& o) {
             return o.samples == Names{"a.mp4"} && o.scanFolder == "s" && o.resultFolder == "r" &&
                    o.jobs == 0 && !o.watch && o.rule == &core::RecommendedRule();
         }},
        {With(kLeast, {"-j4"}), [](const Options& o) { return o.jobs == 4; }},
        {With(kLeast, {"-j", "3"}), [](const Options& o) { return o.jobs == 3; }},
        {With(kLeast, {"--jobs=2"}), [](const Options& o) { return o.jobs == 2; }},
        {{"--sample", "a", "--scan", "s", "--result=-x"},
         [](const Options& o) { return o.resultFolder == "-x"; }},
        {{"--sample", "a", "--scan", "s", "--result", "--", "-x"},
         [](const Options& o) { return o.resultFolder == "-x"; }},
        {With(kLeast, {"--also", "a2.mp4", "--sample", "b.mp4", "--also", "b2", "--also", "b3"}),
         [](const Options& o) {
             return o.samples == Names{"a.mp4", "b.mp4"} &&
                    o.morePictures == std::vector<Names>{{"a2.mp4"}, {"b2", "b3"}} &&
                    o.cameraFolders == Names{"", ""};
         }},
        {With(kLeast, {"--match", "classic", "-q", "--dry-run", "--dry-run"}),
         [](const Options& o) { return o.rule == &core::WindowRule() && o.quiet && o.dryRun; }},
        {With(kLeast, {"--watch", "--settle", "0", "--rescan", "0.1"}),
         [](const Options& o) {
             return o.watch && o.settleSeconds == 0 && o.rescanSeconds == 0.1;
         }},
        {{"--discover", "--scan", "s", "--result", "r"},
         [](const Options& o) { return o.discover && o.samples.empty(); }},
        // Answered at once, whatever else is missing.
        {{"--help"}, [](const Options& o) { return o.help; }},
        {{"-h", "--scan", "s"}, [](const Options& o) { return o.help; }},
        {{"--version"}, [](const Options& o) { return o.version; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Options options;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.arguments, &options, &error)) << error;
        EXPECT_TRUE(c.holds(options));
    }
}

TEST(OptionParserTest, RefusesWhatMakesNoCommandAndSaysWhy) {
    const struct {
        Names arguments;
        std::string said;
    } cases[] = {
        {{}, "at least one --sample is needed (or --cameras, or --discover)"},
        {{"--sample", "a", "--result", "r"}, "--scan is needed"},
        {{"--sample", "a", "--scan", "s"}, "--result is needed"},
        {With(kLeast, {"--bogus"}), "unknown argument: --bogus"},
        {With(kLeast, {"-x"}), "unknown argument: -x"},
        {With(kLeast, {"--dry-run=x"}), "unknown argument: --dry-run=x"},
        {With(kLeast, {"--scan", "t"}), "--scan is given twice"},
        {With(kLeast, {"-j2", "--jobs", "3"}), "--jobs is given twice"},
        {{"--sample", "a", "--scan", "s", "--result", "--dry-run"},
         "--result needs a value, and --dry-run is an option (write --result=--dry-run for a "
         "name that starts with -)"},
        {{"--sample", "a", "--scan", "s", "--result", "-q"}, "-q is an option"},
        {{"--sample", "a", "--scan", "s", "--result", "--report=x"}, "--report=x is an option"},
        {{"--sample", "a", "--scan", "s", "--result"}, "--result needs a value"},
        {{"--sample", "a", "--scan", "s", "--result="}, "--result needs a value"},
        {{"--also", "b", "--sample", "a"}, "--also b needs a --sample before it"},
        {With(kLeast, {"--match", "sharpest"}),
         "--match takes " + RuleNameList() + ", not sharpest"},
        {With(kLeast, {"--jobs", "0"}), "--jobs takes a whole number from 1 to 256"},
        {With(kLeast, {"--jobs", "257"}), "--jobs takes a whole number from 1 to 256"},
        {With(kLeast, {"-j2x"}), "--jobs takes a whole number from 1 to 256"},
        {With(kLeast, {"--settle", "5"}),
         "--settle, --rescan and --propose-every are times of --watch"},
        {With(kLeast, {"--rescan", "5"}),
         "--settle, --rescan and --propose-every are times of --watch"},
        {With(kLeast, {"--propose-every", "5"}),
         "--settle, --rescan and --propose-every are times of --watch"},
        {With(kLeast, {"--proposals", "p"}),
         "--proposals is where --propose and --watch write proposals: give one of them"},
        {With(kLeast, {"--watch", "--propose-every", "-1"}),
         "--propose-every takes hours from 0 to 8760, not -1"},
        {With(kLeast, {"--watch", "--propose-every", "1d"}),
         "--propose-every takes hours from 0 to 8760, not 1d"},
        {With(kLeast, {"--watch", "--rescan", "0.05"}),
         "--rescan takes seconds from 0.1 to 86400, not 0.05"},
        {With(kLeast, {"--watch", "--settle", "86401"}),
         "--settle takes seconds from 0 to 86400, not 86401"},
        {With(kLeast, {"--watch", "--settle", "5s"}),
         "--settle takes seconds from 0 to 86400, not 5s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(c.arguments, &options, &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

// The checks across options go by the rows' flags: each time of the watch
// is refused without it, and each option the watch does not take is
// refused with it, whichever comes first.
TEST(OptionParserTest, TheWatchsOptionsAreCheckedByTheirRows) {
    bool timed = false;
    bool notWatching = false;
    for (const OptionRow& row : OptionTable()) {
        const Names given =
            row.placeholder != nullptr ? Names{row.name, "5"} : Names{std::string(row.name)};
        SCOPED_TRACE(row.name);
        Options options;
        std::string error;
        if ((row.flags & kWatchTime) != 0) {
            timed = true;
            EXPECT_FALSE(ParseOptions(With(kLeast, given), &options, &error));
            EXPECT_EQ(error, "--settle, --rescan and --propose-every are times of --watch");
            error.clear();
            EXPECT_TRUE(ParseOptions(With(With({"--watch"}, given), kLeast), &options, &error))
                << error;
        }
        if ((row.flags & kNotWatching) != 0) {
            notWatching = true;
            for (const Names& arguments :
                 {With(With(kLeast, given), {"--watch"}), With(With({"--watch"}, kLeast), given)}) {
                EXPECT_FALSE(ParseOptions(arguments, &options, &error));
                EXPECT_NE(error.find("--watch sorts by the cameras given: not with"),
                          std::string::npos)
                    << error;
            }
        }
    }
    EXPECT_TRUE(timed && notWatching) << "no row is checked";
}

// Every form the synopsis lists is a command the parser takes, with all of
// its items and with its needed ones alone; without any needed option that
// takes a value it is refused; and a form does what it shows, a scan or an
// answer. So the synopsis cannot claim what the parser refuses.
TEST(OptionParserTest, EachFormOfTheSynopsisIsACommand) {
    fixtures::TempFolder root;
    const std::string file = root / "cameras.toml";
    fixtures::WriteFile(file,
                        "scan-folder = \"in\"\nresult-folder = \"out\"\n"
                        "[[camera]]\nname = \"Gate\"\nsample = \"gate.mp4\"\n");
    const auto valueOf = [&](const std::string& placeholder) -> std::string {
        if (placeholder == "RULE") return "classic";
        if (placeholder == "N" || placeholder == "SECONDS" || placeholder == "HOURS") return "5";
        return placeholder == "FILE" ? file : "x";
    };
    // An item's words as arguments: brackets and "..." dropped, each
    // placeholder given a value.
    const auto arguments = [&](const std::vector<std::string>& items) {
        Names words;
        for (const std::string& item : items) {
            std::string word;
            for (std::size_t at = 0; at <= item.size(); ++at) {
                const char c = at < item.size() ? item[at] : ' ';
                if (c != ' ' && c != '[' && c != ']') {
                    word += c;
                    continue;
                }
                if (!word.empty() && word != "...") {
                    words.push_back(word[0] == '-' ? word : valueOf(word));
                }
                word.clear();
            }
        }
        return words;
    };
    const std::vector<std::vector<std::string>> forms = SynopsisForms("kestrelsort-cli");
    ASSERT_FALSE(forms.empty());
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(testing::PrintToString(form));
        ASSERT_EQ(form.front(), "kestrelsort-cli");
        const std::vector<std::string> items(form.begin() + 1, form.end());
        std::vector<std::string> needed;
        for (const std::string& item : items) {
            if (item[0] != '[') needed.push_back(item);
        }
        for (const std::vector<std::string>& taken : {items, needed}) {
            Options options;
            std::string error;
            EXPECT_TRUE(ParseOptions(arguments(taken), &options, &error))
                << error << "\n"
                << testing::PrintToString(arguments(taken));
            // An option that answers on its own (--help, --version) is a
            // form of its own: in a scan's form it would stand for a scan
            // that never runs.
            EXPECT_EQ(options.help || options.version, items.size() == 1);
        }
        for (std::size_t left = 0; left < needed.size() && needed.size() > 1; ++left) {
            // Without --watch a form is another's; a value left out is none.
            if (needed[left].find(' ') == std::string::npos) continue;
            std::vector<std::string> without = needed;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(left));
            Options options;
            std::string error;
            EXPECT_FALSE(ParseOptions(arguments(without), &options, &error)) << needed[left];
        }
    }
}

// Every option the parser takes is shown in the synopsis and described
// under OPTIONS, the table's order kept: none is known only to those who
// read the code.
TEST(OptionParserTest, EveryOptionIsShownAndDescribed) {
    const Document usage = UsageDocument("kestrelsort-cli");
    std::vector<Term> described;
    for (const Section& section : usage) {
        if (section.title != "OPTIONS") continue;
        for (const Block& block : section.blocks) {
            described.insert(described.end(), block.terms.begin(), block.terms.end());
        }
    }
    const auto names = [](const std::string& text, const std::string& name) {
        const std::size_t at = text.find(name);
        const std::size_t end = at + name.size();
        return at != std::string::npos && (at == 0 || text[at - 1] == '[') &&
               (end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == ']');
    };
    std::size_t next = 0;
    for (const OptionRow& row : OptionTable()) {
        SCOPED_TRACE(row.name);
        bool shown = false;
        for (const std::vector<std::string>& form : SynopsisForms("kestrelsort-cli")) {
            for (const std::string& item : form) shown = shown || names(item, row.name);
        }
        EXPECT_TRUE(shown) << "not in the synopsis";
        while (next < described.size() && !names(described[next].name, row.name)) ++next;
        ASSERT_LT(next, described.size()) << "not under OPTIONS, or out of order";
        EXPECT_FALSE(described[next].description.empty());
        ++next;
    }
}

// A cameras file's cameras come first, before those of --sample in their
// order, wherever --cameras stands; each of its settings stands only where
// the command line gave none, before or after it.
TEST(OptionParserTest, TheCamerasFileGoesFirstAndGivenOptionsWin) {
    fixtures::TempFolder root;
    const std::string file = root / "cameras.toml";
    fixtures::WriteFile(file,
                        "scan-folder = \"/in\"\nresult-folder = \"/out\"\nrule = \"layout\"\n"
                        "report = \"/log/r.csv\"\nsettle = 3\nrescan = 4\n"
                        "[[camera]]\nname = \"Gate\"\nsample = \"/g.mp4\"\n"
                        "[[camera]]\nname = \"Yard\"\nsample = \"/y.mp4\"\nalso = [\"/y2.mp4\"]\n");
    const Names samples{"--sample", "/s1.mp4", "--also", "/s1b.mp4", "--sample", "/s2.mp4"};
    const Names fileOnly{"--cameras", file};
    const Names given{"--scan", "s", "--match", "classic", "--settle", "7", "--watch"};
    const struct {
        const char* what;
        Names arguments;
        bool commandLineWins;
    } cases[] = {
        {"the file first", With(With(fileOnly, samples), given), true},
        {"the file last", With(With(samples, given), fileOnly), true},
        {"the file between",
         With(With({"--sample", "/s1.mp4", "--also", "/s1b.mp4"}, fileOnly),
              {"--sample", "/s2.mp4", "--watch"}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.arguments, &options, &error)) << error;
        EXPECT_EQ(options.samples, (Names{"/g.mp4", "/y.mp4", "/s1.mp4", "/s2.mp4"}));
        EXPECT_EQ(options.cameraFolders, (Names{"Gate", "Yard", "", ""}));
        EXPECT_EQ(options.morePictures, (std::vector<Names>{{}, {"/y2.mp4"}, {"/s1b.mp4"}, {}}));
        EXPECT_EQ(SampleName(options, 1), "the sample of Yard");
        EXPECT_EQ(SampleName(options, 3), "sample 2");
        // What the command line gave wins; the rest is the file's.
        EXPECT_EQ(options.scanFolder, c.commandLineWins ? "s" : "/in");
        EXPECT_STREQ(options.rule->Name(), c.commandLineWins ? "classic" : "layout");
        EXPECT_EQ(options.settleSeconds, c.commandLineWins ? 7 : 3);
        EXPECT_EQ(options.resultFolder, "/out");
        EXPECT_EQ(options.reportPath, "/log/r.csv");
        EXPECT_EQ(options.rescanSeconds, 4);
    }
}

}  // namespace
}  // namespace cli
